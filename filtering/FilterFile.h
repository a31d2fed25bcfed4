// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pieces shared by the two filter files (Filters.db, EditFilters.db).
#include <QByteArray>
#include <QString>
#include <QTime>
#include <functional>
#include <optional>

#include "StoredFiles.h"

class TMyBigIni;

namespace FilterFile {

// Decimal with an optional sign, within int range.
std::optional<int> parseInt(QByteArrayView text);
// "hh:mm:ss" as three decimal numbers; nothing when it is not a valid time of day.
std::optional<QTime> parseTime(QByteArrayView text);
QByteArray formatTime(const QTime &time);

// Reads a filter file: each of its sections prefix0, prefix1, ... in order,
// until the first one missing. A missing file reads as empty. When the file
// cannot be read, what was read is kept for this run, the file is marked never
// to be written over, and the TMyBigIniError goes on to the caller.
void readSections(const QString &path, StoredFiles::SizeLimit limit, const QByteArray &prefix,
                  const std::function<void(TMyBigIni &ini, const QByteArray &section)> &read);

// A list file is rewritten whole: it is written beside the target under a
// temporary name and renamed over it only when complete, so a failure or a
// crash half-way leaves the old list intact instead of a truncated one. A file
// that could not be read at start or that the user may not write is left
// alone, and so is one that already holds the same bytes.
class SaveTarget
{
public:
    // Throws TMyBigIniError when the target may not be replaced.
    explicit SaveTarget(const QString &path);
    ~SaveTarget();
    Q_DISABLE_COPY_MOVE(SaveTarget)

    QString temporaryPath() const { return m_temporary; }
    // Throws TMyBigIniError when the target cannot be replaced.
    void commit();

private:
    QString m_path;
    QString m_temporary;
    bool m_committed = false;
};

} // namespace FilterFile
