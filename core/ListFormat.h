// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the list files' format.
#include <QByteArray>

// The byte that separates the fields of a stored value (Windows-1251 double dagger).
inline constexpr char kFieldSeparator = char(0x87);
// The account list of an entry that applies to every account.
inline const QByteArray kAllAccounts = QByteArrayLiteral("\x87 all \x87");
