// SPDX-License-Identifier: GPL-3.0-or-later
#include "TextLines.h"

#include <limits>

namespace TextLines {

QList<QByteArray> split(QByteArrayView text)
{
    QList<QByteArray> lines;
    forEach(text, [&lines](QByteArrayView line) { lines.append(line.toByteArray()); });
    return lines;
}

QByteArray joinCrLf(const QList<QByteArray> &lines)
{
    QByteArray out;
    for (const QByteArray &l : lines)
        out += l + "\r\n";
    return out;
}

} // namespace TextLines

std::optional<int> ParseInt32(QByteArrayView s)
{
    qsizetype i = (!s.isEmpty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    const bool negative = i == 1 && s[0] == '-';
    // Catches empty text as well as a lone sign: i is 0 or 1 and no digit follows.
    if (i == s.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return std::nullopt;
        v = v * 10 + (s[i] - '0');
        // Checked after every digit, so v stays small enough that the next multiplication cannot
        // overflow qint64. 2147483648 passes here because "-2147483648" needs it; without the
        // minus the test after the loop refuses it.
        if (v > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    v = negative ? -v : v;
    if (v > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(v);
}
