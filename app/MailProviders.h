// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The mail providers the program knows: the list shipped with it
// (share/quorvel/Providers.ini) with the user's OAuth2.ini read over it, key
// by key, so that the user adds a client id to a shipped provider or
// describes a provider of his own. One section per provider:
//
//   [Example Mail]
//   Domains=example.com example.net
//   Pop3Host=pop.example.com
//   Pop3Port=995
//   Security=TLS                    ; TLS, STLS or None
//   SignIn=oauth2 apppassword      ; the ways it takes, the preferred first
//   AuthorizationUrl=https://login.example.com/oauth2/authorize
//   TokenUrl=https://login.example.com/oauth2/token
//   Scope=https://mail.example.com/pop offline_access
//   ClientPage=https://console.example.com/clients
//   AppPasswordPage=https://account.example.com/app-passwords
//   AuthServId=mx.example.com
//   ClientId=...                    ; the user's own, in OAuth2.ini only
//   ClientSecret=...                ; likewise, where the provider wants one
#include "OAuthProviders.h"
#include "ServerInfo.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

enum class SignInWay
{
    Password,
    AppPassword,
    OAuth2,
};

struct MailProvider
{
    QString name;
    QStringList domains; // lower case
    QString pop3Host;    // empty: the provider offers no POP3
    int pop3Port = 0;
    Security security = Security::Tls;
    QList<SignInWay> signIn; // the provider's preferred way first
    QUrl appPasswordPage;
    QUrl clientPage;
    QByteArray authServId;
    OAuthProvider oauth; // name, endpoints, scope and the user's client

    bool offersPop3() const { return !pop3Host.isEmpty(); }
    bool offers(SignInWay way) const { return signIn.contains(way); }
};

namespace MailProviders {

inline constexpr char kShippedFileName[] = "Providers.ini";

// The shipped list of an executable in bin/: the build tree and an install
// both keep it in ../share/quorvel.
QString shippedFile(const QString &executableDir);
// The files read, later ones over earlier ones: the shipped list, then the
// home directory's OAuth2.ini.
QStringList files(const QString &homeDirectory, const QString &executableDir);

// Every provider the files describe, in the order first seen; a section with
// a value the program can't use is left out with a line in *problems.
QList<MailProvider> load(const QStringList &files, QStringList *problems = nullptr);

// The part after the last "@", lower case; empty when there is none.
QString domainOf(const QString &address);
// The provider serving an address's domain, or null.
const MailProvider *forAddress(const QList<MailProvider> &providers, const QString &address);

// Stores the user's OAuth2 client for a provider in OAuth2.ini (owner-only);
// an empty secret leaves a stored one as it is. False, with *problem, when
// the file can't be read or written.
bool saveClient(const QString &userFile, const QString &provider, const QString &clientId,
                const QString &clientSecret, QString *problem);

} // namespace MailProviders
