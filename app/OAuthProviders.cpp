// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthProviders.h"

#include "MailProviders.h"

#include <QHostAddress>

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
    // No name is looked up: a host that is not a literal IP address gives a null address and is
    // refused.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// Entries that don't offer OAuth2 are passed over without a line. The checks run in order and stop
// at the first fault, so a provider gets one line from here at most; problems may be null.
QList<OAuthProvider> load(const QStringList &files, QStringList *problems)
{
    QList<OAuthProvider> out;
    for (const MailProvider &m : MailProviders::load(files, problems)) {
        if (!m.offers(SignInWay::OAuth2))
            continue;
        const OAuthProvider &p = m.oauth;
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
            problems->append(p.name + QStringLiteral(": ") + why);
    }
    return out;
}

QList<OAuthProvider> load(const QString &path, QStringList *problems)
{
    return load(QStringList{path}, problems);
}

// Searches the usable providers first, then the problem lines for the reason this one was left
// out. problem must not be null; it is written only when nothing is returned.
std::optional<OAuthProvider> find(const QStringList &files, const QString &name, QString *problem)
{
    QStringList problems;
    for (const OAuthProvider &p : load(files, &problems)) {
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    }
    for (const QString &line : std::as_const(problems)) {
        // Relies on the "name: reason" form that load() writes. With the ": " included, asking for
        // "Example" does not pick up "Example Mail: no ClientId".
        if (line.startsWith(name + QStringLiteral(": "), Qt::CaseInsensitive)) {
            *problem = line;
            return std::nullopt;
        }
    }
    *problem =
        QStringLiteral("no provider \"%1\" in %2").arg(name, files.join(QStringLiteral(", ")));
    return std::nullopt;
}

std::optional<OAuthProvider> find(const QString &path, const QString &name, QString *problem)
{
    return find(QStringList{path}, name, problem);
}

} // namespace OAuthProviders
