// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeaderText.h"

#include "Cyrillic.h"

#include <atomic>

namespace {

std::atomic<int> g_tableEncoding{0};

bool isBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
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

// Q encoding (RFC 2047 4.2): "_" is a blank, "=" and two hex digits a byte; an
// "=" without two hex digits stays as it is.
QByteArray decodeQ(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out.append(char(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            out.append(c == '_' ? ' ' : c);
        }
    }
    return out;
}

} // namespace

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArrayView TrimBlanks(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && isBlankOrControl(v[b]))
        ++b;
    while (e > b && isBlankOrControl(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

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
        out.append(TrimBlanks(line)).append(crlf);
    }
    return out;
}

void ScanEncodedWords(QByteArrayView text, const std::function<void(QByteArrayView)> &plain,
                      const std::function<void(QByteArrayView, QByteArray &&)> &word)
{
    // Where the last search for "?=" started and what it found: the scan only
    // moves forward, so a long run of unclosed words is searched once, not once
    // per word.
    qsizetype closeFrom = -1, closeAt = -1;
    const qsizetype n = text.size();
    qsizetype p = 0;    // start of what is not handed on yet
    qsizetype from = 0; // where the next "=?" is looked for
    while (from + 1 < n) {
        const qsizetype at = text.indexOf("=?", from);
        if (at < 0)
            break;
        const qsizetype q1 = text.indexOf('?', at + 2);
        const bool shaped = q1 >= 0 && q1 + 2 < n && text[q1 + 2] == '?';
        const char letter = shaped ? text[q1 + 1] : '\0';
        if (letter != 'B' && letter != 'b' && letter != 'Q' && letter != 'q') {
            from = at + 1;
            continue;
        }
        const qsizetype encStart = q1 + 3;
        if (closeFrom < 0 || encStart < closeFrom || (closeAt >= 0 && closeAt < encStart)) {
            closeFrom = encStart;
            closeAt = text.indexOf("?=", encStart);
        }
        if (closeAt < 0) {
            // Without its closing "?=" the word is left as it stands.
            from = at + 1;
            continue;
        }
        if (at > p)
            plain(text.sliced(p, at - p));
        const QByteArrayView charset = text.sliced(at + 2, q1 - at - 2);
        const QByteArrayView encoded = text.sliced(encStart, closeAt - encStart);
        QByteArray decoded =
            (letter == 'B' || letter == 'b') ? decodeBase64(encoded) : decodeQ(encoded);
        decoded.removeIf([](char c) { return c == '\0'; });
        word(charset, std::move(decoded));
        p = from = closeAt + 2;
    }
    if (p < n)
        plain(text.sliced(p));
}

QByteArray DecodeEncodedWords(QByteArrayView text, bool convertPlainText)
{
    QByteArray out;
    out.reserve(text.size());
    bool decodedAny = false;
    ScanEncodedWords(
        text, [&out](QByteArrayView run) { out.append(run); },
        [&out, &decodedAny](QByteArrayView charset, QByteArray &&decoded) {
            if (charset.size() >= 3 && LowerWin1251(charset.first(3)) == "koi")
                out.append(KoiToWin(decoded));
            else
                out.append(decoded);
            decodedAny = true;
        });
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
