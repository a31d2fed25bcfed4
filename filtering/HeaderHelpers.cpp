// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeaderHelpers.h"

#include <cstring>

#include "RegExp.h"

#include <QMutex>
#include <optional>

namespace {

QMutex g_lastMatchMutex;
QByteArray g_lastMatch;

bool startsWithNoCase(QByteArrayView text, qsizetype at, QByteArrayView lowerPrefix)
{
    if (text.size() - at < lowerPrefix.size())
        return false;
    for (qsizetype i = 0; i < lowerPrefix.size(); ++i) {
        if (LowerWin1251(text[at + i]) != lowerPrefix[i])
            return false;
    }
    return true;
}

// The first line of the field whose name (lower case, with its colon) begins a
// line, trimmed; nothing when no line begins with the name. The start of the
// text begins a line too: a header whose first field is "Subject:" has one.
// The next CR LF at or after from, or -1. Filters call this for every line of
// every header they test, so it looks for the CR with memchr.
qsizetype findCrLf(QByteArrayView text, qsizetype from)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    for (const char *p = begin + from; p < end;) {
        p = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
        if (!p || p + 1 >= end)
            return -1;
        if (p[1] == '\n')
            return p - begin;
        ++p;
    }
    return -1;
}

std::optional<QByteArrayView> fieldValue(QByteArrayView header, QByteArrayView nameColon)
{
    // Line starts: the start of the text, then the byte after every CR LF.
    for (qsizetype lineStart = 0; lineStart >= 0;) {
        if (startsWithNoCase(header, lineStart, nameColon)) {
            const qsizetype start = lineStart + nameColon.size();
            qsizetype end = findCrLf(header, start);
            if (end < 0)
                end = header.size();
            return TrimBlanks(header.sliced(start, end - start));
        }
        const qsizetype next = findCrLf(header, lineStart);
        lineStart = next < 0 ? -1 : next + 2;
    }
    return std::nullopt;
}

bool testValue(QByteArrayView value, QByteArrayView pattern, bool useRegExp,
               QByteArray *regExpError)
{
    if (!useRegExp) {
        // glibc's memmem: filters run thousands of these per header.
        return pattern.isEmpty() || ::memmem(value.data(), size_t(value.size()), pattern.data(),
                                             size_t(pattern.size())) != nullptr;
    }
    RegExpResult r = RegExpSearch(pattern, value);
    if (!r.error.isEmpty() && regExpError)
        *regExpError = r.error;
    if (!r.matched)
        return false;
    QMutexLocker lock(&g_lastMatchMutex);
    g_lastMatch = std::move(r.match);
    return true;
}

} // namespace

bool MatchHeaderArea(QByteArrayView header, HeaderArea area, QByteArrayView pattern, bool useRegExp,
                     QByteArray *regExpError)
{
    if (regExpError)
        regExpError->clear();
    if (pattern.isEmpty())
        return false;
    std::optional<QByteArrayView> value;
    switch (area) {
    case HeaderArea::Recipient:
        value = fieldValue(header, "to:");
        if (value && testValue(*value, pattern, useRegExp, regExpError))
            return true;
        value = fieldValue(header, "cc:");
        break;
    case HeaderArea::Sender:
        value = fieldValue(header, "from:");
        break;
    case HeaderArea::Headers:
        value = header;
        break;
    case HeaderArea::Subject:
        value = fieldValue(header, "subject:");
        break;
    }
    return value && testValue(*value, pattern, useRegExp, regExpError);
}

std::optional<QByteArrayView> HeaderAreaValue(QByteArrayView header, HeaderArea area, bool cc)
{
    switch (area) {
    case HeaderArea::Recipient:
        return fieldValue(header, cc ? "cc:" : "to:");
    case HeaderArea::Sender:
        return fieldValue(header, "from:");
    case HeaderArea::Headers:
        return header;
    case HeaderArea::Subject:
        return fieldValue(header, "subject:");
    }
    return std::nullopt;
}

QByteArray LastRegExpMatch()
{
    QMutexLocker lock(&g_lastMatchMutex);
    return g_lastMatch;
}
