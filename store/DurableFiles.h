// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File writing for the store: whole files appear under their name only when
// complete (written to a temporary name, then renamed), and flushing to disk is
// a separate step so that many files can be made durable together.
#include "MessageLines.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace DurableFiles {

// Suffix of a file being written; never matches "*.msg" or "MessList.lst", so
// a write cut short by a crash is ignored by the store and removed later.
inline constexpr char kTempSuffix[] = ".tmp";

// Writes text through the line writer to path + kTempSuffix and renames it to
// path (replacing a file of that name). Nothing is flushed to disk. On failure
// nothing is left under either name. length: the file's length. spare: an
// emptied file (see emptyFile) to write into instead of a new one; when it is
// gone or not empty, a new file is made all the same.
bool writeMessageFile(const QString &path, QByteArrayView text, qint64 *length = nullptr,
                      const QString &spare = {});
// The same of a text that writer hands over in pieces, already in the store's
// form (CR LF lines), as it is written.
bool writeMessageFile(const QString &path, const MessageLines::TextWriter &writer,
                      qint64 *length = nullptr, const QString &spare = {});
// Empties a file so that it can be reused as a spare: some file systems (ext4
// without a journal) take far longer to make a file than to write one, the
// more so the more files were deleted in the last minutes.
bool emptyFile(const QString &path);

// Replaces path by a file holding exactly content: written to a temporary file,
// flushed, renamed over path. A crash leaves the old or the new file whole.
// The rename itself is made durable by syncDirectory of the folder.
bool replaceFileAtomically(const QString &path, QByteArrayView content);
// Its two halves, for a caller that acts between them: the new content written
// and flushed beside path (false, and nothing left, when it cannot be), then
// renamed over path (false, and the old file kept, when it cannot be).
bool writeReplacement(const QString &path, QByteArrayView content);
bool putReplacement(const QString &path);

// Flushes the data of the given files (missing ones are skipped); one
// file-system flush instead of one per file when there are many.
bool syncFiles(const QString &folder, const QStringList &paths);
// Flushes the folder itself: creations, renames and deletions in it.
bool syncDirectory(const QString &folder);

} // namespace DurableFiles
