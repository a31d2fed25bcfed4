// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one line splitter for text files: lines end with CR, LF or CR LF.
#include <QByteArray>
#include <QList>

namespace TextLines {

// Calls f with each line (without its line end), in order, copying nothing.
// A final line without a line end is a line; a final line end adds no empty line.
template <typename F> void forEach(QByteArrayView text, F &&f)
{
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        f(text.sliced(start, i - start));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        f(text.sliced(start));
}

// The lines of text as forEach finds them.
QList<QByteArray> split(QByteArrayView text);
// Lines joined with CR LF after every line.
QByteArray joinCrLf(const QList<QByteArray> &lines);

} // namespace TextLines

#include <optional>

// A whole number as the data files write it: optional sign, decimal digits,
// nothing else, within int range.
std::optional<int> ParseInt32(QByteArrayView text);
