// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a reader of an HTML body sees, for the tokens: the text without tags,
// comments, scripts and styles, entities decoded; and the hosts its links,
// images and forms point to.
#include <QString>
#include <QStringList>

// The visible text; the hosts of href, src and action addresses are appended
// to hosts (lower case, as written).
QString HtmlToText(QStringView html, QStringList &hosts);

// The host of each "scheme://host" address in plain text, appended to hosts.
void CollectUrlHosts(QStringView text, QStringList &hosts);

// The host of one address ("http://user@Host:80/x" gives "host"); empty when
// it names none.
QString UrlHost(QStringView url);
