// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProductSite.h"

#include "ProgramVersion.h"

#include <QDesktopServices>

namespace {

// Builds the site's addresses, checks links against the site and opens addresses. Opening goes
// through one function object kept for the whole run; while it is empty, the desktop's handler is
// used.
UrlOpener &opener()
{
    static UrlOpener o;
    return o;
}

} // namespace

QUrl webSiteAddress()
{
    return QUrl(QString::fromLatin1(kWebSiteAddress));
}

QUrl webPageLink(const QString &from)
{
    QString version = QString::fromLatin1(kProgramVersion);
    version.remove(QLatin1Char(' '));
    return QUrl(QString::fromLatin1(kWebSiteAddress) + QStringLiteral("?From=") + from +
                QStringLiteral(";Ver=") + version);
}

QUrl resolveSiteLink(const QUrl &site, const QString &link)
{
    const QUrl relative(link);
    if (!relative.isValid())
        return {};
    // A relative link takes scheme, host and port from site. An absolute one must match them
    // exactly: a port written out differs from none given, even if it is the default.
    const QUrl full = site.resolved(relative);
    if (!full.isValid() || full.scheme() != site.scheme() || full.host().isEmpty() ||
        full.host() != site.host() || full.port() != site.port() || !full.userInfo().isEmpty())
        return {};
    return full;
}

bool openUrl(const QUrl &url)
{
    if (const UrlOpener &o = opener())
        return o(url);
    return QDesktopServices::openUrl(url);
}

void setUrlOpener(UrlOpener o)
{
    opener() = std::move(o);
}
