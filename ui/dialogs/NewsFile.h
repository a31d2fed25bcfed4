// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The news file "News.dat" and the identifiers seen last time, "NewsIDs.dat".
//
// One item per line, until the first empty line. Leading blanks give the
// depth (a line one blank deeper is a child of the line before); "@7@" in
// front gives the item an identifier, so that it is marked new the first time
// it is shown; "{caption|link}" makes it a link to a page of the web site.
#include <QByteArray>
#include <QList>
#include <QSet>

enum class NewsItemKind
{
    Plain,
    Link,
    New
};

struct NewsItem
{
    QByteArray text; // shown text, Windows-1251
    int depth = 0;
    int parent = -1; // index of the parent item, -1 at the top
    NewsItemKind kind = NewsItemKind::Plain;
    int link = -1; // index into NewsContent::links for a link item
};

struct NewsContent
{
    QList<NewsItem> items; // file order: a parent always comes before its children
    QList<QByteArray> links;
    QList<int> ids; // the identifiers of this file, sorted, each once
};

// The link table's size: further "{caption|link}" lines show their caption
// without a link.
inline constexpr int kMaxNewsLinks = 100;

NewsContent ParseNews(QByteArrayView file, const QSet<int> &seen);

// "NewsIDs.dat": one decimal number per line; lines that are not a number are
// skipped.
QSet<int> ParseNewsIds(QByteArrayView file);
QByteArray SerializeNewsIds(const QList<int> &sortedIds);
