// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stored form of an account password: scrambled so that it is not readable
// at a glance in Account.cfg, and safe as an INI value (no blanks, quotes,
// apostrophes or backslashes). It is no encryption; the file is owner-only.
#include <QByteArray>
#include <optional>

QByteArray ScramblePassword(const QByteArray &password);
// nullopt when the text is not a scrambled password (odd length, cut short, ...).
std::optional<QByteArray> UnscramblePassword(const QByteArray &scrambled);
