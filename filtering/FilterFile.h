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
// to be written over, and the failure goes back to the caller. A reader that
// finds ini.status() failed adds nothing for that section.
StoredFiles::Result
readSections(const QString &path, StoredFiles::SizeLimit limit, const QByteArray &prefix,
             const std::function<void(TMyBigIni &ini, const QByteArray &section)> &read);

// The writes of a list being saved. The first failure ends them (a later
// write-back that worked would leave a list with a hole), and UpdateFile
// gives it back, so a list is committed whole or not at all.
class ListWriter
{
public:
    explicit ListWriter(TMyBigIni &ini) : m_ini(ini) {}
    void WriteString(const QByteArray &section, const QByteArray &key, const QByteArray &value);
    void WriteInteger(const QByteArray &section, const QByteArray &key, int value);
    void WriteBool(const QByteArray &section, const QByteArray &key, bool value);
    // The first failure, or the last section's write-back.
    [[nodiscard]] StoredFiles::Result UpdateFile();

private:
    TMyBigIni &m_ini;
    StoredFiles::Result m_failure{StoredFiles::Outcome::Written, {}};
};

// A list file is rewritten whole: it is written beside the target under a
// temporary name and renamed over it only when complete, so a failure or a
// crash half-way leaves the old list intact instead of a truncated one. A file
// that could not be read at start or that the user may not write is left
// alone, and so is one that already holds the same bytes.
class SaveTarget
{
public:
    // status() says whether the target may be replaced.
    explicit SaveTarget(const QString &path);
    ~SaveTarget();
    Q_DISABLE_COPY_MOVE(SaveTarget)

    const StoredFiles::Result &status() const { return m_status; }
    QString temporaryPath() const { return m_temporary; }
    // Renames the temporary file over the target (status() when that failed).
    [[nodiscard]] StoredFiles::Result commit();

private:
    QString m_path;
    QString m_temporary;
    StoredFiles::Result m_status{StoredFiles::Outcome::Written, {}};
    bool m_committed = false;
};

} // namespace FilterFile
