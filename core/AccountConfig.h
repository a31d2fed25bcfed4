// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Account.cfg: the settings of one account, in its directory.
#include "ServerInfo.h"

class IniFile;

struct LoadedAccount
{
    AccountSettings settings;
    // The stored password could not be unscrambled; settings.Password is empty.
    bool passwordCorrupted = false;
};

// The Password value of an account whose password is in the desktop keyring.
// Never a scrambled form: those hold no '*'.
inline constexpr char kKeyringPasswordMarker[] = "*keyring*";

QString AccountConfigPath(const QString &directory);
// Missing file or keys: the defaults. Directory is set to the given directory.
LoadedAccount LoadAccountConfig(const QString &directory);
LoadedAccount ParseAccountConfig(const IniFile &ini, const QString &directory);
// Writes the keys in their fixed order into the existing file (other keys kept),
// owner-only. False when the file cannot be written.
bool SaveAccountConfig(const AccountSettings &settings);
// The authentication service ids whose Authentication-Results lines the
// account trusts: those named in its settings. None: no line is trusted.
QList<QByteArray> AuthServIds(const AccountSettings &account);
