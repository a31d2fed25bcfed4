// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading message files by path, without the store lock (callers hold it).
#include "MessagesCache.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace MessageReading {

// Header lines (to the first empty line) plus up to lineCount body lines, each
// ended by CR LF; unless raw, the header is unfolded and trimmed first. A
// missing file gives an empty text.
QByteArray readTop(const QString &path, int lineCount, bool raw);
// The same of an open device: of a text not yet written, the lines are those
// its file will hold.
QByteArray readTop(QIODevice &device, int lineCount, bool raw);
// The whole file, lines joined by CR LF; missing or empty file: empty text.
QByteArray readWhole(const QString &path);
// The file's length (0 when missing), at most the largest 32-bit size.
qint32 fileSize(const QString &path);
// From, To, Subject, received time, spam mark and sender checks of a raw header block.
MessFileInfo parseSummary(const QByteArray &rawHeader, qint32 size);
// The number of the header line "X-Quorvel-Size:", or -1.
int parseOriginalSize(const QByteArray &rawHeader);
// "%d.%d.%d %d:%d:%d" as day.month.year hour:minute:second; invalid when the
// text does not give six numbers forming a valid date and time.
QDateTime parseReceived(QByteArrayView text);

} // namespace MessageReading
