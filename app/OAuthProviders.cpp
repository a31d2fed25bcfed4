// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthProviders.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

namespace OAuthProviders {

QString filePath(const QString &homeDirectory)
{
    return homeDirectory + QStringLiteral("/OAuth2.ini");
}

bool isSafeEndpoint(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QList<OAuthProvider> load(const QString &path, QStringList *problems)
{
    QList<OAuthProvider> out;
    if (!QFileInfo::exists(path))
        return out;
    QSettings file(path, QSettings::IniFormat);
    for (const QString &group : file.childGroups()) {
        file.beginGroup(group);
        OAuthProvider p;
        p.name = group;
        p.authorizationUrl = QUrl(file.value(QStringLiteral("AuthorizationUrl")).toString());
        p.tokenUrl = QUrl(file.value(QStringLiteral("TokenUrl")).toString());
        p.scope = file.value(QStringLiteral("Scope")).toString();
        p.clientId = file.value(QStringLiteral("ClientId")).toString();
        file.endGroup();
        QString why;
        if (p.clientId.isEmpty())
            why = QStringLiteral("no ClientId");
        else if (!isSafeEndpoint(p.authorizationUrl))
            why = QStringLiteral("AuthorizationUrl is not an https address");
        else if (!isSafeEndpoint(p.tokenUrl))
            why = QStringLiteral("TokenUrl is not an https address");
        if (why.isEmpty())
            out.append(p);
        else if (problems)
            problems->append(group + QStringLiteral(": ") + why);
    }
    if (file.status() != QSettings::NoError && problems)
        problems->append(path + QStringLiteral(": cannot be read"));
    return out;
}

std::optional<OAuthProvider> find(const QString &path, const QString &name, QString *problem)
{
    QStringList problems;
    for (const OAuthProvider &p : load(path, &problems)) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    for (const QString &line : std::as_const(problems)) {
        if (line.startsWith(name + QStringLiteral(": "), Qt::CaseInsensitive)) {
            *problem = line;
            return std::nullopt;
        }
    }
    *problem = QStringLiteral("no provider \"%1\" in %2").arg(name, path);
    return std::nullopt;
}

} // namespace OAuthProviders
