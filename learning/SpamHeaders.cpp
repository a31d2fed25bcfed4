// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpamHeaders.h"

#include <array>

namespace SpamHeaders {
namespace {

constexpr QByteArrayView kScore = "X-Quorvel-Score:";
constexpr std::array<QByteArrayView, 3> kFields = {kScore, "X-Spam-Flag:", "X-Spam-Status:"};

bool startsWithNoCase(QByteArrayView line, QByteArrayView prefix)
{
    return line.size() >= prefix.size() &&
           line.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Where the header ends: just after the CR LF of its last line, or the
// whole text when it has no empty line.
qsizetype headerEnd(const QByteArray &text)
{
    if (text.startsWith("\r\n"))
        return 0;
    const qsizetype blank = text.indexOf("\r\n\r\n");
    return blank < 0 ? text.size() : blank + 2;
}

} // namespace

QByteArray verdictLines(int score, const Thresholds &thresholds, bool spamAssassinLines)
{
    const QByteArray n = QByteArray::number(score);
    QByteArray lines = "X-Quorvel-Score: " + n + "\r\n";
    if (!spamAssassinLines)
        return lines;
    const bool spam = thresholds.classify(score) == Thresholds::Class::Spam;
    if (spam)
        lines += "X-Spam-Flag: YES\r\n";
    lines += QByteArray("X-Spam-Status: ") + (spam ? "Yes" : "No") + ", score=" + n +
             " required=" + QByteArray::number(thresholds.spam) + "\r\n";
    return lines;
}

bool isVerdictLine(QByteArrayView line)
{
    for (QByteArrayView field : kFields)
        if (startsWithNoCase(line, field))
            return true;
    return false;
}

QByteArray replaceVerdictLines(const QByteArray &text, const QByteArray &lines)
{
    const qsizetype end = headerEnd(text);
    QByteArray out;
    out.reserve(text.size() + lines.size());
    bool dropping = false;
    qsizetype at = 0;
    while (at < end) {
        qsizetype next = text.indexOf("\r\n", at);
        next = next < 0 || next + 2 > end ? end : next + 2;
        const QByteArrayView line = QByteArrayView(text).sliced(at, next - at);
        const bool continuation = line.startsWith(' ') || line.startsWith('\t');
        if (!continuation)
            dropping = isVerdictLine(line);
        if (!dropping)
            out += line;
        at = next;
    }
    if (!out.isEmpty() && !out.endsWith("\r\n"))
        out += "\r\n";
    out += lines;
    out += QByteArrayView(text).sliced(end);
    return out;
}

std::optional<int> scoreOf(QByteArrayView header)
{
    qsizetype at = 0;
    while (at < header.size()) {
        qsizetype next = header.indexOf("\r\n", at);
        if (next < 0)
            next = header.size();
        const QByteArrayView line = header.sliced(at, next - at);
        if (line.isEmpty())
            break;
        if (startsWithNoCase(line, kScore)) {
            bool ok = false;
            const int score = line.sliced(kScore.size()).trimmed().toInt(&ok);
            if (ok && score >= 0 && score <= 100)
                return score;
            return std::nullopt;
        }
        at = next + 2;
    }
    return std::nullopt;
}

} // namespace SpamHeaders
