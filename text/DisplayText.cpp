// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayText.h"

#include "Charset.h"
#include "Cyrillic.h"
#include "HeaderText.h"

#include <QList>
#include <QStringDecoder>

namespace {

// Converts raw header bytes to Unicode for display. DisplayHeaderText lets ScanEncodedWords split
// the text into ordered pieces, then sends encoded words through DecodeCharset and plain runs
// through plainText. The pieces are collected before any is converted, because the charset of a
// plain run depends on the whole text and the dropping of blanks on both neighbours.
bool isMultiByteUtf8(QByteArrayView bytes)
{
    bool high = false;
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            high = true;
            break;
        }
    }
    if (!high)
        return false;
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts lazily, so storing the result in a QString is what runs it; hasError
    // would have nothing to report before that.
    const QString text = utf8(bytes);
    return !utf8.hasError();
}

bool isBlank(QByteArrayView run)
{
    for (char c : run) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return true;
}

// UTF-8 is tried first because its multi-byte form is strict. A lone 0xC1 is not valid UTF-8 and
// becomes a small а in KOI8-R but a capital Б in Windows-1251.
QString plainText(QByteArrayView run, bool koi)
{
    if (isMultiByteUtf8(run))
        return QString::fromUtf8(run);
    return koi ? Charset::fromKoi8r(run) : Charset::fromWin1251(run);
}

} // namespace

QString DecodeCharset(QByteArrayView charset, QByteArrayView bytes)
{
    // RFC 2231 lets a language follow the charset: "utf-8*en".
    QByteArray name = charset.toByteArray();
    const qsizetype star = name.indexOf('*');
    if (star >= 0)
        name.truncate(star);
    name = name.trimmed().toLower();
    if (name == "utf-8" || name == "utf8")
        return QString::fromUtf8(bytes);
    if (name == "us-ascii" || name == "iso-8859-1" || name == "latin1")
        return QString::fromLatin1(bytes);
    if (name.startsWith("koi8"))
        return name == "koi8-r" || name == "koi8" ? Charset::fromKoi8r(bytes)
                                                  : QStringDecoder(name.constData())(bytes);
    if (name == "windows-1251" || name == "cp1251" || name.isEmpty())
        return Charset::fromWin1251(bytes);
    QStringDecoder decoder(name.constData());
    if (!decoder.isValid())
        return Charset::fromWin1251(bytes);
    return decoder(bytes);
}

QString DisplayHeaderText(QByteArrayView text, int tableEncoding)
{
    struct Piece
    {
        QByteArray bytes;
        QByteArray charset; // empty for plain text
        bool word = false;
    };
    QList<Piece> pieces;
    ScanEncodedWords(
        text,
        [&pieces](QByteArrayView run) {
            pieces.append({run.toByteArray(), {}, false});
        },
        [&pieces](QByteArrayView charset, QByteArray &&decoded) {
            pieces.append({std::move(decoded), charset.toByteArray(), true});
        });
    bool anyWord = false;
    for (const Piece &p : pieces)
        anyWord = anyWord || p.word;
    // One encoded word anywhere turns KOI8-R off for all plain runs, the same condition under
    // which DecodeEncodedWords leaves plain text unconverted.
    const bool koi = !anyWord && tableEncoding == 0;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const Piece &p = pieces[i];
        if (p.word) {
            out += DecodeCharset(p.charset, p.bytes);
            continue;
        }
        // Blanks between two encoded words only separate them (RFC 2047 6.2).
        if (i > 0 && i + 1 < pieces.size() && pieces[i - 1].word && pieces[i + 1].word &&
            isBlank(p.bytes))
            continue;
        out += plainText(p.bytes, koi);
    }
    // This runs after decoding so that it also catches line breaks carried inside encoded words.
    // Each character is replaced singly, so CR LF becomes two blanks.
    for (QChar &c : out) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    }
    return out;
}
