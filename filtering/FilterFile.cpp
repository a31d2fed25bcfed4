// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterFile.h"

#include "TextLines.h"

#include "StoredFiles.h"
#include "TMyBigIni.h"

#include <QFile>
#include <QUuid>
#include <cstdio>
#include <limits>

namespace FilterFile {

StoredFiles::Result
readSections(const QString &path, StoredFiles::SizeLimit limit, const QByteArray &prefix,
             const std::function<void(TMyBigIni &ini, const QByteArray &section)> &read)
{
    // Returns before the file is opened, so a missing file is not marked unreadable and a later
    // save can create it.
    if (!QFile::exists(path))
        return StoredFiles::Result{StoredFiles::Outcome::Unchanged, {}};
    TMyBigIni ini(path, TMyBigIni::OpenMode::ReadOnly, limit);
    // The status is tested again after each section, so a failure inside read ends the loop.
    // Sections 0, 1 and 3 give two entries, because the gap at 2 stops the reading.
    for (int n = 0; ini.status().ok(); ++n) {
        const QByteArray section = prefix + QByteArray::number(n);
        if (!ini.SectionExists(section))
            break;
        read(ini, section);
    }
    // What was read is kept for this run; the file is not written over.
    if (!ini.status().ok())
        StoredFiles::markUnreadable(path, ini.status().why);
    return ini.status();
}

void ListWriter::WriteString(const QByteArray &section, const QByteArray &key,
                             const QByteArray &value)
{
    // Once a write has failed, later ones are skipped and the first failure is kept for
    // UpdateFile.
    if (m_failure.ok())
        m_failure = m_ini.WriteString(section, key, value);
}

void ListWriter::WriteInteger(const QByteArray &section, const QByteArray &key, int value)
{
    // Goes through WriteString, as WriteBool does, so the check for an earlier failure covers
    // these writes too.
    WriteString(section, key, QByteArray::number(value));
}

void ListWriter::WriteBool(const QByteArray &section, const QByteArray &key, bool value)
{
    WriteString(section, key, value ? QByteArrayLiteral("1") : QByteArrayLiteral("0"));
}

StoredFiles::Result ListWriter::UpdateFile()
{
    return m_failure.ok() ? m_ini.UpdateFile() : m_failure;
}

std::optional<int> parseInt(QByteArrayView s)
{
    return ParseInt32(s);
}

// Needs exactly three parts, each a number in range: "7:05:00" is accepted without a leading zero,
// while "7:05" and "24:00:00" give nothing.
std::optional<QTime> parseTime(QByteArrayView text)
{
    const QList<QByteArray> parts = text.toByteArray().split(':');
    if (parts.size() != 3)
        return std::nullopt;
    const auto h = parseInt(parts[0]), m = parseInt(parts[1]), s = parseInt(parts[2]);
    if (!h || !m || !s || !QTime::isValid(*h, *m, *s))
        return std::nullopt;
    return QTime(*h, *m, *s);
}

QByteArray formatTime(const QTime &time)
{
    // A valid time takes nine bytes with the ending zero. An invalid QTime returns -1 for each
    // part and gives "-1:-1:-1", which fits as well.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour(), time.minute(), time.second());
    return QByteArray(text);
}

namespace {

// The failure was logged; a box is added only for what the user can fix now.
StoredFiles::Result refused(StoredFiles::Outcome outcome, const QString &path, const QString &why)
{
    return StoredFiles::Result{outcome, QStringLiteral("Can't write %1: %2").arg(path, why),
                               StoredFiles::isUnreadable(path)};
}

} // namespace

// The temporary name is the target's path with a fresh UUID, so it lies in the same directory and
// two saves do not share a file. The constructor creates no file; callers must look at status()
// before they write.
SaveTarget::SaveTarget(const QString &path)
    : m_path(path),
      m_temporary(path + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                  QStringLiteral(".tmp"))
{
    QString why;
    if (!StoredFiles::checkReplace(path, &why))
        m_status = refused(StoredFiles::Outcome::Refused, path, why);
}

SaveTarget::~SaveTarget()
{
    // Covers each way out of a save that did not reach the replacement, such as a failed write.
    if (!m_committed)
        QFile::remove(m_temporary);
}

StoredFiles::Result SaveTarget::commit()
{
    // A target refused at construction is refused again here, before anything is replaced.
    if (!m_status.ok())
        return m_status;
    QString why;
    const StoredFiles::Outcome outcome = StoredFiles::replaceWith(m_path, m_temporary, &why);
    m_committed = true; // the temporary file is gone either way
    // Other outcomes are handed on as they are, without a message.
    if (outcome == StoredFiles::Outcome::Refused || outcome == StoredFiles::Outcome::Failed)
        return refused(outcome, m_path, why);
    return StoredFiles::Result{outcome, {}};
}

} // namespace FilterFile
