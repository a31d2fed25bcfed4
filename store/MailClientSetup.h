// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a person needs to point a mail client at the local server: the host,
// the port and, per account, the login name the server expects.
#include <QByteArray>
#include <QList>
#include <QString>

struct AccountSettings;
class ExternalServersClass;

// The local login name of an account: its user name and its server name
// joined by "@", the same two names it uses on the external server.
QByteArray LocalLoginName(const AccountSettings &account);

struct MailClientLogin
{
    QByteArray accountName; // Windows-1251, as the account list holds it
    QByteArray loginName;
};

QList<MailClientLogin> MailClientLogins(const ExternalServersClass &accounts);

// The "how to connect your mail client" text for the server on port. A
// non-empty serverError says why it is not running; the text leads with it.
QString MailClientSetupText(int port, const QString &serverError,
                            const QList<MailClientLogin> &logins);
