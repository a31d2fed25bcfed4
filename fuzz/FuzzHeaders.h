// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks shared by the libFuzzer targets and the regression test that replays
// their findings. Each returns nullptr when every property held, else what broke.
#include "HeaderHelpers.h"
#include "RegExp.h"
#include "RegExpLiterals.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

namespace FuzzHeaders {

// Input layout: one byte of options, one byte of modifier bits, one byte of
// pattern length, the pattern, then the header text.
struct Input
{
    bool useRegExp = false;
    bool convertPlainText = false;
    int tableEncoding = 0;
    int area = 0;
    int modifierBits = 0;
    QByteArray pattern;
    QByteArray header;

    static Input parse(const uint8_t *data, size_t size)
    {
        Input in;
        const auto *bytes = reinterpret_cast<const char *>(data);
        if (size < 3) {
            in.header = QByteArray(bytes, qsizetype(size));
            return in;
        }
        in.useRegExp = data[0] & 1;
        in.convertPlainText = data[0] & 2;
        in.tableEncoding = (data[0] >> 2) & 1;
        in.area = (data[0] >> 3) & 7; // 4..7 name no area
        in.modifierBits = data[1] & 63;
        const size_t length = qMin<size_t>(data[2], size - 3);
        in.pattern = QByteArray(bytes + 3, qsizetype(length));
        in.header = QByteArray(bytes + 3 + length, qsizetype(size - 3 - length));
        return in;
    }
};

inline const char *checkUnfold(const Input &in)
{
    const QByteArray u = UnfoldHeader(in.header);
    if (!u.isEmpty() && !u.endsWith("\r\n"))
        return "unfolded text does not end in CR LF";
    if (u.startsWith("\r\n") || u.contains("\r\n\r\n"))
        return "unfolded text holds an empty line";
    if (UnfoldHeader(u) != u)
        return "unfolding is not idempotent";
    return nullptr;
}

inline const char *checkDecode(const Input &in)
{
    SetTableEncoding(in.tableEncoding);
    const QByteArray d = DecodeEncodedWords(in.header, in.convertPlainText);
    if (d.size() > in.header.size())
        return "decoding made the text longer";
    if (KoiToWin(in.header).size() != in.header.size())
        return "KoiToWin changed the length";
    if (LowerWin1251(d).size() != d.size())
        return "lower case changed the length";
    return nullptr;
}

inline const char *checkMatch(const Input &in)
{
    SetDefaultModifiers(RegExpModifiers::fromBits(in.modifierBits));
    const HeaderArea area = HeaderArea(in.area);
    for (const QByteArray &text : {in.header, UnfoldHeader(in.header)}) {
        QByteArray error;
        const bool matched = MatchHeaderArea(text, area, in.pattern, in.useRegExp, &error);
        if (matched && in.pattern.isEmpty())
            return "empty pattern matched";
        if (matched && in.area > 3)
            return "a test in no area matched";
        if (matched && in.useRegExp && !text.contains(LastRegExpMatch()))
            return "the last match is not part of the header";
        if (!in.useRegExp && !error.isEmpty())
            return "plain test reported an engine error";
        if (!in.useRegExp && area == HeaderArea::Headers && !in.pattern.isEmpty() &&
            matched != text.contains(in.pattern))
            return "plain Headers test disagrees with a substring search";
    }
    if (in.useRegExp) {
        // Evaluation runs a shorter form: it must match exactly where the
        // pattern does (unless the engine gave up on the pattern).
        const RegExpModifiers m = RegExpModifiers::fromBits(in.modifierBits);
        const RegExpResult whole = RegExpSearch(in.pattern, in.header, m);
        const QByteArray shorter = RegExpExistencePattern(in.pattern, m);
        const RegExpResult part = RegExpSearch(shorter, in.header, m);
        if (whole.error.isEmpty() && !RegExpCheck(shorter, m).isEmpty())
            return "the shorter form of a pattern does not compile";
        if (whole.error.isEmpty() && part.error.isEmpty() && whole.matched != part.matched)
            return "the shorter form of a pattern matches elsewhere";
    }
    return nullptr;
}

} // namespace FuzzHeaders
