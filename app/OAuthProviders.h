// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// OAuth2 providers as data: the providers of the shipped list that sign in
// with OAuth2, and the file OAuth2.ini in the home directory, one section per
// provider with its endpoints, scopes and client id, written by the user (the
// program carries no client id or secret of its own; see MailProviders.h).
//
//   [Example Mail]
//   AuthorizationUrl=https://login.example.com/oauth2/authorize
//   TokenUrl=https://login.example.com/oauth2/token
//   Scope=https://mail.example.com/pop offline_access
//   ClientId=0123-abcd
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

struct OAuthProvider
{
    QString name;
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString scope;
    QString clientId;
    QString clientSecret; // some providers want one even from a desktop program
};

namespace OAuthProviders {

QString filePath(const QString &homeDirectory);
// The providers the file describes completely, in file order; a section with
// a missing or unsafe value is left out with a line saying why in *problems.
// files as MailProviders::files gives them, later ones over earlier ones.
QList<OAuthProvider> load(const QStringList &files, QStringList *problems = nullptr);
QList<OAuthProvider> load(const QString &path, QStringList *problems = nullptr);
// One provider by name (case-insensitive), or why it can't be used.
std::optional<OAuthProvider> find(const QStringList &files, const QString &name, QString *problem);
std::optional<OAuthProvider> find(const QString &path, const QString &name, QString *problem);
// Endpoints are HTTPS; plain HTTP only to this machine, where nothing is on
// the wire.
bool isSafeEndpoint(const QUrl &url);

} // namespace OAuthProviders
