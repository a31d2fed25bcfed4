// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The product's addresses on the web, and the one way the windows open an
// address: through a seam that tests replace to record what would be opened.
#include <QString>
#include <QUrl>

#include <functional>

// Chosen once, here only. The site is https: news and links come from it.
inline constexpr char kWebSiteAddress[] = "https://quorvel.org/";
inline constexpr char kFeedbackAddress[] = "feedback@quorvel.org";

QUrl webSiteAddress();

// The site address with a query naming where the user came from:
// "?From=<from>;Ver=" and the version text without blanks.
QUrl webPageLink(const QString &from);

// A link of the site's own pages resolved against the site address. Empty when
// the result would leave the site's host (another host, scheme or port, or no
// host at all), so that a news file cannot send the user elsewhere.
QUrl resolveSiteLink(const QUrl &site, const QString &link);

// Opens an address with the desktop's default handler (browser, mail program).
using UrlOpener = std::function<bool(const QUrl &)>;
bool openUrl(const QUrl &url);
// Replaces the opener (empty: the desktop's again); for tests.
void setUrlOpener(UrlOpener opener);
