// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccountConfig.h"

#include "IniFile.h"
#include "PasswordScrambler.h"
#include "SettingsIO.h"

// Loading and saving both take the path from here, so they can't come to use different files.
QString AccountConfigPath(const QString &directory)
{
    return directory + QStringLiteral("/Account.cfg");
}

// Starts from the defaults of AccountSettings and mostly hands the present value of a field to the
// reader as its fallback, so an absent key leaves that field alone. A bad password doesn't stop
// the reading: it is flagged in passwordCorrupted and the other settings are still filled in.
LoadedAccount ParseAccountConfig(const IniFile &ini, const QString &directory)
{
    LoadedAccount out;
    AccountSettings &a = out.settings;
    a.Directory = directory;
    a.Name = ini.readString("Global", "Name");
    a.Server = ini.readString("Server", "Server");
    a.Port = ini.readInteger("Server", "Port", a.Port);
    a.AuthType = AuthType(ini.readInteger("Server", "AuthType", int(a.AuthType)));
    a.User = ini.readString("Server", "User");
    const QByteArray stored = ini.readString("Server", "Password");
    // The marker has to be recognised before unscrambling, since it is no scrambled password. In
    // that case the optional holds an empty password instead of nothing: Password is empty, yet
    // passwordCorrupted stays false, and PasswordInKeyring tells why.
    a.PasswordInKeyring = stored == kKeyringPasswordMarker;
    const auto pw =
        a.PasswordInKeyring ? std::optional<QByteArray>(QByteArray()) : UnscramblePassword(stored);
    out.passwordCorrupted = !pw.has_value();
    a.Password = pw.value_or(QByteArray());
    // Read as a plain number and cast only after the range check, so an unknown value becomes
    // Plain. The check takes Plain as the lowest and Stls as the highest: a mode added beyond Stls
    // needs the upper bound moved, or it would load as Plain.
    const int security = ini.readInteger("Server", "Security", int(a.Security));
    a.Security = security >= int(Security::Plain) && security <= int(Security::Stls)
                     ? Security(security)
                     : Security::Plain;
    a.VerifyCertificate = ini.readBool("Server", "VerifyCertificate", a.VerifyCertificate);
    a.OAuthProvider = ini.readString("Server", "OAuthProvider");
    a.Startup = ini.readBool("Settings", "Startup", a.Startup);
    a.Period = ini.readBool("Settings", "Period", a.Period);
    // A time that can't be parsed leaves the default interval in place, just as a missing key
    // does.
    if (const auto v = ini.value("Settings", "Interval"))
        a.Interval = SettingsIO::parseTimeOfDay(*v, QTime(0, 15, 0)).value_or(a.Interval);
    a.IgnoreAll = ini.readBool("Settings", "IgnoreAll", a.IgnoreAll);
    a.MessOnServer = ini.readInteger("Settings", "MessOnServer", a.MessOnServer);
    a.LeaveDays = ini.readInteger("Settings", "LeaveDays", a.LeaveDays);
    a.MailOnMailer = ini.readBool("Settings", "MailOnMailer", a.MailOnMailer);
    a.AlertMailer = ini.readBool("Mailer", "AlertMailer", a.AlertMailer);
    a.CommandLine = ini.readString("Mailer", "CommandLine");
    a.Parameters = ini.readString("Mailer", "Parameters");
    a.MailerStartup = MailerWindow(ini.readInteger("Mailer", "Startup", int(a.MailerStartup)));
    a.TrayFlash = ini.readBool("Advanced", "TrayFlash", a.TrayFlash);
    a.AuthServIds = ini.readString("Advanced", "AuthServIds");
    return out;
}

LoadedAccount LoadAccountConfig(const QString &directory)
{
    return ParseAccountConfig(IniFile(AccountConfigPath(directory)), directory);
}

bool SaveAccountConfig(const AccountSettings &a)
{
    // Opened with its present content, because the stored form of the password is needed further
    // down to decide whether to write a new one.
    IniFile ini(AccountConfigPath(a.Directory));
    ini.writeString("Global", "Name", a.Name);
    ini.writeString("Server", "Server", a.Server);
    ini.writeInteger("Server", "Port", a.Port);
    ini.writeInteger("Server", "AuthType", int(a.AuthType));
    ini.writeString("Server", "User", a.User);
    // Scrambling draws a new form each time: a password that did not change
    // keeps its stored form, so an unchanged account leaves the file alone.
    const QByteArray stored = ini.readString("Server", "Password");
    // Three cases: the marker for a keyring password; a fresh scrambling when the stored form is
    // missing, unreadable or stands for another password; else the stored form again. An
    // unreadable form gives an empty optional, which differs from any password and so leads to a
    // rewrite.
    if (a.PasswordInKeyring)
        ini.writeString("Server", "Password", kKeyringPasswordMarker);
    else if (UnscramblePassword(stored) != a.Password || !ini.value("Server", "Password"))
        ini.writeString("Server", "Password", ScramblePassword(a.Password));
    else
        ini.writeString("Server", "Password", stored);
    ini.writeInteger("Server", "Security", int(a.Security));
    ini.writeBool("Server", "VerifyCertificate", a.VerifyCertificate);
    ini.writeString("Server", "OAuthProvider", a.OAuthProvider);
    ini.writeBool("Settings", "Startup", a.Startup);
    ini.writeBool("Settings", "Period", a.Period);
    ini.writeString("Settings", "Interval", SettingsIO::formatTimeOfDay(a.Interval));
    ini.writeBool("Settings", "IgnoreAll", a.IgnoreAll);
    ini.writeInteger("Settings", "MessOnServer", a.MessOnServer);
    ini.writeInteger("Settings", "LeaveDays", a.LeaveDays);
    // Stored as the number 1 or 0 instead of through writeBool; ParseAccountConfig reads it back
    // with readBool.
    ini.writeInteger("Settings", "MailOnMailer", a.MailOnMailer ? 1 : 0);
    ini.writeBool("Mailer", "AlertMailer", a.AlertMailer);
    ini.writeString("Mailer", "CommandLine", a.CommandLine);
    ini.writeString("Mailer", "Parameters", a.Parameters);
    ini.writeInteger("Mailer", "Startup", int(a.MailerStartup));
    ini.writeBool("Advanced", "TrayFlash", a.TrayFlash);
    // Files without the key keep their old set of keys until one is named.
    if (!a.AuthServIds.isEmpty() || ini.value("Advanced", "AuthServIds"))
        ini.writeString("Advanced", "AuthServIds", a.AuthServIds);
    return ini.save();
}

// Commas and spaces both separate ids, in any number, and a repeated id is kept once, at its first
// place: "a, b a" gives a and b. The comparison is by exact bytes, so ids differing in case stay
// apart.
QList<QByteArray> AuthServIds(const AccountSettings &account)
{
    QList<QByteArray> ids;
    // replace() changes the array it is called on, so it works on a copy and leaves the account's
    // setting as it was.
    for (const QByteArray &id : QByteArray(account.AuthServIds).replace(',', ' ').split(' ')) {
        const QByteArray trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !ids.contains(trimmed))
            ids.append(trimmed);
    }
    return ids;
}
