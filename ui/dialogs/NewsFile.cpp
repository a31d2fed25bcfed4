// SPDX-License-Identifier: GPL-3.0-or-later
#include "NewsFile.h"

#include "TextLines.h"

#include <algorithm>

namespace {

int leadingBlanks(const QByteArray &line)
{
    int n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

// "@number@rest": the number and the rest; otherwise the text without its
// first "@".
void takeIdentifier(QByteArray &text, std::optional<int> &id)
{
    if (!text.startsWith('@'))
        return;
    text.remove(0, 1);
    const qsizetype second = text.indexOf('@');
    if (second < 0)
        return;
    id = ParseInt32(QByteArrayView(text).first(second));
    if (id)
        text.remove(0, second + 1);
}

} // namespace

NewsContent ParseNews(QByteArrayView file, const QSet<int> &seen)
{
    NewsContent out;
    QSet<int> ids;
    // The last item at each depth along the current branch. A line more than
    // one level deeper than the one before becomes that one's child: there is
    // no item in between to hang it on.
    QList<int> branch;
    for (const QByteArray &line : TextLines::split(file)) {
        QByteArray text = line.trimmed();
        // A line of blanks looks empty to whoever edits the file: it ends the
        // news as an empty line does.
        if (text.isEmpty())
            break;
        NewsItem item;
        item.depth = leadingBlanks(line);
        const int level = std::min<int>(item.depth, branch.size());
        branch.resize(level);
        item.parent = level > 0 ? branch.last() : -1;

        std::optional<int> id;
        takeIdentifier(text, id);
        if (id) {
            ids.insert(*id);
            if (!seen.contains(*id))
                item.kind = NewsItemKind::New;
        }
        const qsizetype bar = text.lastIndexOf('|');
        if (text.startsWith('{') && text.endsWith('}') && bar > 0) {
            if (out.links.size() < kMaxNewsLinks) {
                item.kind = NewsItemKind::Link;
                item.link = out.links.size();
                out.links.append(text.mid(bar + 1, text.size() - bar - 2));
            }
            text = text.mid(1, bar - 1);
        }
        item.text = text;
        branch.append(out.items.size());
        out.items.append(item);
    }
    out.ids = ids.values();
    std::sort(out.ids.begin(), out.ids.end());
    return out;
}

QSet<int> ParseNewsIds(QByteArrayView file)
{
    QSet<int> ids;
    for (const QByteArray &line : TextLines::split(file)) {
        if (const std::optional<int> id = ParseInt32(line.trimmed()))
            ids.insert(*id);
    }
    return ids;
}

QByteArray SerializeNewsIds(const QList<int> &sortedIds)
{
    QList<QByteArray> lines;
    lines.reserve(sortedIds.size());
    for (int id : sortedIds)
        lines.append(QByteArray::number(id));
    return TextLines::joinCrLf(lines);
}
