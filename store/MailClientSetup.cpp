// SPDX-License-Identifier: GPL-3.0-or-later
#include "MailClientSetup.h"

#include "Charset.h"
#include "ExternalServersClass.h"
#include "Translation.h"

// Builds the text that tells a person how to connect a mail client to the local POP3 server.
// MailClientLogins pairs each account's name with its login name, in account order, and
// MailClientSetupText lists those pairs after the port and connection settings. The names stay raw
// bytes until that last step, which converts them from Windows-1251.
QByteArray LocalLoginName(const AccountSettings &account)
{
    // User "ann" on server "mailhost" gives "ann@mailhost"; a user name that already holds an "@"
    // gets a second one.
    return account.User + '@' + account.Server;
}

QList<MailClientLogin> MailClientLogins(const ExternalServersClass &accounts)
{
    QList<MailClientLogin> out;
    for (int i = 0; i < accounts.Count(); ++i) {
        const AccountSettings &s = accounts.At(i).Settings;
        out.append({s.Name, LocalLoginName(s)});
    }
    return out;
}

QString MailClientSetupText(int port, const QString &serverError,
                            const QList<MailClientLogin> &logins)
{
    QString text;
    // An error only adds a lead: the settings below are still written.
    if (!serverError.isEmpty()) {
        text += FillPlaceholders(Tr("FormMain", "The local server is not running:\n%1\n\n"),
                                 {serverError});
        text += Tr("FormMain", "Once it runs, set up your mail client like this.\n\n");
    }
    text += FillPlaceholders(Tr("FormMain", "Incoming mail: POP3\n"
                                            "Server: localhost\n"
                                            "Port: %1\n"
                                            "Connection security: none (only this computer can "
                                            "connect)\n"
                                            "Authentication: normal password (APOP works too)\n"),
                             {QString::number(port)});
    if (logins.isEmpty()) {
        text += Tr("FormMain", "\nNo accounts yet: add one first; its user name here is its "
                               "user name and server name joined by \"@\".\n");
        return text;
    }
    text += Tr("FormMain", "\nUser name, with the account's own password:\n");
    for (const MailClientLogin &l : logins) {
        // Both names go into one arg call, so an account named "%2" is printed as it is and not
        // filled in again.
        text += QStringLiteral("  %1: %2\n")
                    .arg(Charset::fromWin1251(l.accountName), Charset::fromWin1251(l.loginName));
    }
    return text;
}
