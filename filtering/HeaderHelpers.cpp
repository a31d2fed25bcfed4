#include "HeaderHelpers.h"

#include <cstring>

#include "RegExp.h"

#include <QMutex>
#include <atomic>
#include <optional>

namespace {

std::atomic<int> g_tableEncoding{0};

QMutex g_lastMatchMutex;
QByteArray g_lastMatch;

bool isBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}

QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && isBlankOrControl(v[b]))
        ++b;
    while (e > b && isBlankOrControl(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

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
            return trimmed(header.sliced(start, end - start));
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

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Base64 (RFC 2045 6.8) with the rule that text the decoder rejects loses its
// last byte until it is accepted. The decoder accepts alphabet characters
// followed by correct padding, or unpadded text that leaves no lone character;
// so the retry ends at the longest such prefix, found here in one pass.
QByteArray decodeBase64(QByteArrayView text)
{
    qsizetype k = 0;
    while (k < text.size() && isBase64Char(text[k]))
        ++k;
    const QByteArrayView rest = text.sliced(k);
    qsizetype length = k;
    if (k % 4 == 2 && rest.startsWith("=="))
        length = k + 2;
    else if (k % 4 == 3 && rest.startsWith("="))
        length = k + 1;
    else if (k % 4 == 1)
        length = k - 1;
    return QByteArray::fromBase64(text.first(length).toByteArray());
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Q encoding (RFC 2047 4.2): "_" is a blank, "=" and two hex digits a byte; an
// "=" without two hex digits stays as it is.
QByteArray decodeQ(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out.append(char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.append(c == '_' ? ' ' : c);
        }
    }
    return out;
}

} // namespace

QByteArray UnfoldHeader(QByteArrayView header)
{
    QByteArray out;
    out.reserve(header.size() + 2);
    const QByteArrayView crlf("\r\n");
    qsizetype pos = 0;
    while (pos < header.size()) {
        qsizetype end = header.indexOf(crlf, pos);
        if (end < 0)
            end = header.size();
        const QByteArrayView line = header.sliced(pos, end - pos);
        pos = end + 2;
        if (line.isEmpty())
            break;
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        if (!continuation || out.isEmpty()) {
            // A leading continuation has nothing to join and stays a line of its own.
            out.append(line).append(crlf);
            continue;
        }
        out.chop(2);
        if (!out.endsWith("?="))
            out.append(' ');
        out.append(trimmed(line)).append(crlf);
    }
    return out;
}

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

QByteArray LastRegExpMatch()
{
    QMutexLocker lock(&g_lastMatchMutex);
    return g_lastMatch;
}

QByteArray DecodeEncodedWords(QByteArrayView text, bool convertPlainText)
{
    QByteArray out;
    out.reserve(text.size());
    bool decodedAny = false;
    // Where the last search for "?=" started and what it found: the scan only
    // moves forward, so a long run of unclosed words is searched once, not once
    // per word.
    qsizetype closeFrom = -1, closeAt = -1;
    const qsizetype n = text.size();
    qsizetype p = 0;
    while (p + 1 < n) {
        const qsizetype at = text.indexOf("=?", p);
        if (at < 0)
            break;
        out.append(text.sliced(p, at - p));
        p = at;
        const qsizetype q1 = text.indexOf('?', p + 2);
        const bool shaped = q1 >= 0 && q1 + 2 < n && text[q1 + 2] == '?';
        const char letter = shaped ? text[q1 + 1] : '\0';
        if (letter != 'B' && letter != 'b' && letter != 'Q' && letter != 'q') {
            out.append(text[p++]);
            continue;
        }
        const qsizetype encStart = q1 + 3;
        if (closeFrom < 0 || encStart < closeFrom || (closeAt >= 0 && closeAt < encStart)) {
            closeFrom = encStart;
            closeAt = text.indexOf("?=", encStart);
        }
        if (closeAt < 0) {
            // Without its closing "?=" the word is left as it stands.
            out.append(text[p++]);
            continue;
        }
        const QByteArrayView charset = text.sliced(p + 2, q1 - p - 2);
        const QByteArrayView encoded = text.sliced(encStart, closeAt - encStart);
        QByteArray decoded =
            (letter == 'B' || letter == 'b') ? decodeBase64(encoded) : decodeQ(encoded);
        if (charset.size() >= 3 && LowerWin1251(charset.first(3)) == "koi")
            decoded = KoiToWin(decoded);
        decoded.removeIf([](char c) { return c == '\0'; });
        out.append(decoded);
        p = closeAt + 2;
        decodedAny = true;
    }
    if (p < n)
        out.append(text.sliced(p));
    if (!decodedAny && convertPlainText && TableEncoding() == 0)
        return KoiToWin(out);
    return out;
}

void SetTableEncoding(int tableEncoding)
{
    g_tableEncoding.store(tableEncoding, std::memory_order_relaxed);
}

int TableEncoding()
{
    return g_tableEncoding.load(std::memory_order_relaxed);
}
