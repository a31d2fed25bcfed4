// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpamHeaders.h"

#include <array>

namespace SpamHeaders {
namespace {

// The colon belongs to the pattern, so a longer field name that merely begins the same way does
// not match. verdictLines() spells this name out again, so the two must change together.
constexpr QByteArrayView kScore = "X-Quorvel-Score:";
constexpr std::array<QByteArrayView, 3> kFields = {kScore, "X-Spam-Flag:", "X-Spam-Status:"};

bool startsWithNoCase(QByteArrayView line, QByteArrayView prefix)
{
    // The size test has to come first: first() requires that many bytes to be there.
    return line.size() >= prefix.size() &&
           line.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// Calls keep(line) for each line of the header (CR LF included) and returns
// where the header ends.
template <class Keep> qsizetype splitHeader(QByteArrayView text, Keep keep)
{
    // For "A: 1\r\n\r\nHi" blank is 4 and end is 6: the last field keeps its CR LF, and the empty
    // line stays with the body. Without an empty line the whole text is header.
    const qsizetype blank = text.startsWith("\r\n") ? 0 : text.indexOf("\r\n\r\n");
    const qsizetype end = blank < 0 ? text.size() : blank == 0 ? 0 : blank + 2;
    qsizetype at = 0;
    while (at < end) {
        qsizetype next = text.indexOf("\r\n", at);
        next = next < 0 || next + 2 > end ? end : next + 2;
        keep(text.sliced(at, next - at));
        at = next;
    }
    return end;
}

} // namespace

bool isOwnMark(QByteArrayView name)
{
    // No colon here, so a bare field name and a whole line both match.
    for (QByteArrayView prefix : {"X-Quorvel-", "X-Spam-", "X-RBL-", "X-ERROR-RBL", "X-URIBL-"})
        if (startsWithNoCase(name, prefix))
            return true;
    return false;
}

QByteArray withoutOwnMarks(QByteArrayView text)
{
    return replaceHeaderLines(text, isOwnMark, {});
}

QByteArray verdictLines(int score, const Thresholds &thresholds, bool spamAssassinLines)
{
    const QByteArray n = QByteArray::number(score);
    QByteArray lines = "X-Quorvel-Score: " + n + "\r\n";
    if (!spamAssassinLines)
        return lines;
    const bool spam = thresholds.classify(score) == Thresholds::Class::Spam;
    if (spam)
        lines += "X-Spam-Flag: YES\r\n";
    // Unlike the flag, the status line is written for either outcome.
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
    // Old lines go as new ones come in, so marking a message again does not pile them up.
    return replaceHeaderLines(text, isVerdictLine, lines);
}

QByteArray replaceHeaderLines(QByteArrayView text, const std::function<bool(QByteArrayView)> &drop,
                              QByteArrayView lines, bool *found)
{
    QByteArray out;
    out.reserve(text.size() + lines.size());
    bool dropping = false;
    const qsizetype end = splitHeader(text, [&](QByteArrayView line) {
        // A continuation line shares the fate of the field above it; drop() is not asked about it.
        if (!line.startsWith(' ') && !line.startsWith('\t'))
            dropping = drop(line);
        if (!dropping)
            out += line;
        else if (found)
            *found = true;
    });
    // A header cut off without its final CR LF would otherwise run into the first new line.
    if (!lines.isEmpty() && !out.isEmpty() && !out.endsWith("\r\n"))
        out += "\r\n";
    // lines must end in CR LF itself, or the empty line that follows would be used up as its line
    // ending.
    out += lines;
    out += text.sliced(end);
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
        // The empty line ends the header, so a score quoted in the body is not read.
        if (line.isEmpty())
            break;
        if (startsWithNoCase(line, kScore)) {
            bool ok = false;
            const int score = line.sliced(kScore.size()).trimmed().toInt(&ok);
            if (ok && score >= 0 && score <= 100)
                return score;
            // The first score line decides: after "X-Quorvel-Score: 101" no later one is tried.
            return std::nullopt;
        }
        at = next + 2;
    }
    return std::nullopt;
}

} // namespace SpamHeaders
