// SPDX-License-Identifier: GPL-3.0-or-later
#include "MessageReading.h"

#include "HeaderText.h"
#include "IntegerScan.h"
#include "MessageLines.h"
#include "StoredFiles.h"
#include "TextLines.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

namespace MessageReading {

namespace {

// Turns message files and header blocks into what callers ask for: a header with some body lines,
// a whole text, a size, or a summary of header fields. The path form of readTop only opens the
// file and hands it to the device form, which pulls lines through MessageLines::Reader, so little
// is read past the last line wanted. parseSummary and parseOriginalSize work on header bytes
// already in memory and stop at the first empty line. No function keeps state between calls.
const QByteArray kTimeLine = QByteArrayLiteral("X-Quorvel-Time: ");
const QByteArray kSizeLine = QByteArrayLiteral("X-Quorvel-Size:");
const QByteArray kSpamLine = QByteArrayLiteral("X-Spam-Mark: ");
const QByteArray kAuthLine = QByteArrayLiteral("X-Quorvel-Auth:");
const QByteArray kScoreLine = QByteArrayLiteral("X-Quorvel-Score:");

bool startsWithNoCase(const QByteArray &line, QByteArrayView prefix)
{
    // The length test comes first so that a line shorter than the prefix is refused without
    // comparing.
    return line.size() >= prefix.size() &&
           qstrnicmp(line.constData(), prefix.data(), prefix.size()) == 0;
}

// The value after a header name and one more character, trimmed.
QByteArray valueAfter(const QByteArray &line, qsizetype nameLength)
{
    return line.mid(nameLength + 1).trimmed();
}

// Matches like a scanf format: a blank takes any run of white space, even none, while another
// character must stand at pos exactly. On a mismatch pos stays where it was.
bool scanLiteral(QByteArrayView s, qsizetype &pos, char c)
{
    if (c == ' ') {
        while (pos < s.size() && std::isspace(uchar(s[pos])))
            ++pos;
        return true;
    }
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

} // namespace

QByteArray readTop(const QString &path, int lineCount, bool raw)
{
    QFile file;
    // Unbuffered: the line reader's own small steps decide how much is read.
    if (StoredFiles::openForLoad(file, path, StoredFiles::kNoSizeLimit, nullptr,
                                 QIODevice::ReadOnly | QIODevice::Unbuffered) !=
        StoredFiles::LoadStatus::Opened)
        return {};
    return readTop(file, lineCount, raw);
}

QByteArray readTop(QIODevice &device, int lineCount, bool raw)
{
    MessageLines::Reader reader(device);
    QList<QByteArray> header;
    QByteArray line;
    // The empty line that ends the header is consumed here, so the body loop below starts at the
    // first body line.
    while (reader.next(line) && !line.isEmpty())
        header.append(line);
    QByteArray out;
    if (raw) {
        out = TextLines::joinCrLf(header);
    } else {
        // trimmed() also takes off the last CR LF, so one is put back.
        out = UnfoldHeader(TextLines::joinCrLf(header)).trimmed();
        out += "\r\n";
    }
    if (lineCount > 0) {
        out += "\r\n";
        // i is tested before next(), so no line beyond the last one wanted is taken from the
        // device.
        for (int i = 0; i < lineCount && reader.next(line); ++i) {
            out += line;
            out += "\r\n";
        }
    }
    return out;
}

QByteArray readWhole(const QString &path)
{
    QByteArray text = StoredFiles::load(path, StoredFiles::kNoSizeLimit).bytes;
    // crLfOnly is false for an empty text, which would otherwise go through the split and join for
    // nothing.
    if (text.isEmpty())
        return text;
    // Files written by the store already hold CR LF lines; others are redone.
    return MessageLines::crLfOnly(text) ? text : TextLines::joinCrLf(TextLines::split(text));
}

qint32 fileSize(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return 0;
    // Clamped before narrowing: a file of 3 GiB gives 2147483647, not a negative number.
    return qint32(std::min<qint64>(info.size(), std::numeric_limits<qint32>::max()));
}

MessFileInfo parseSummary(const QByteArray &rawHeader, qint32 size)
{
    MessFileInfo info;
    info.Size = size;
    // Unfolded first, so that a value continued on further lines is read as one line.
    const QList<QByteArray> lines = TextLines::split(UnfoldHeader(rawHeader));
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            break;
        if (startsWithNoCase(line, "From:")) {
            info.From = valueAfter(line, 5);
        } else if (startsWithNoCase(line, "To:") || startsWithNoCase(line, "CC:")) {
            // To and CC share one field: "To: a" followed by "CC: b" gives "a; b". From and
            // Subject are replaced by a later line instead.
            if (!info.To.isEmpty())
                info.To += "; ";
            info.To += valueAfter(line, 3);
        } else if (startsWithNoCase(line, "Subject:")) {
            info.Subject = valueAfter(line, 8);
        } else if (startsWithNoCase(line, kTimeLine)) {
            info.Received = parseReceived(line.mid(kTimeLine.size() - 1).trimmed());
        } else if (startsWithNoCase(line, kSpamLine)) {
            info.SpamMark = true;
        } else if (startsWithNoCase(line, kAuthLine)) {
            // The last one: a copy the sender wrote stands above ours.
            info.AuthChecks = line.mid(kAuthLine.size()).trimmed();
        } else if (startsWithNoCase(line, kScoreLine)) {
            info.ScoreLine = line;
        }
    }
    info.From = info.From.trimmed();
    info.To = info.To.trimmed();
    info.Subject = info.Subject.trimmed();
    return info;
}

int parseOriginalSize(const QByteArray &rawHeader)
{
    for (const QByteArray &line : TextLines::split(rawHeader)) {
        if (line.isEmpty())
            break;
        // Letter case counts here, unlike in parseSummary. The first matching line decides, even
        // when its value is no number: the result is then -1.
        if (!line.startsWith(kSizeLine))
            continue;
        bool ok = false;
        const int value = valueAfter(line, kSizeLine.size()).toInt(&ok, 10);
        return ok ? value : -1;
    }
    return -1;
}

QDateTime parseReceived(QByteArrayView text)
{
    // kSeparators[i - 1] stands before number i: "5.3.2024 14:07:09" fills v with 5, 3, 2024, 14,
    // 7, 9. Text after the sixth number is not looked at.
    static constexpr char kSeparators[] = {'.', '.', ' ', ':', ':'};
    int v[6] = {};
    qsizetype pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && !scanLiteral(text, pos, kSeparators[i - 1]))
            return {};
        // A number beyond int is no date-time value.
        if (scanInt(text, pos, v[i]) != IntScan::InRange)
            return {};
    }
    // QDate wants year, month, day, the reverse of the order in the text.
    const QDate date(v[2], v[1], v[0]);
    const QTime time(v[3], v[4], v[5]);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

} // namespace MessageReading
