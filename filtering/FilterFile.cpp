#include "FilterFile.h"

#include "TextLines.h"

#include "TMyBigIni.h"

#include <QFile>
#include <QUuid>
#include <cstdio>
#include <limits>

namespace FilterFile {

std::optional<int> parseInt(QByteArrayView s)
{
    return ParseInt32(s);
}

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
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour(), time.minute(), time.second());
    return QByteArray(text);
}

SaveTarget::SaveTarget(const QString &path)
    : m_path(path),
      m_temporary(path + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                  QStringLiteral(".tmp"))
{
}

SaveTarget::~SaveTarget()
{
    if (!m_committed)
        QFile::remove(m_temporary);
}

void SaveTarget::commit()
{
    // rename(2) replaces the target in one step.
    if (std::rename(QFile::encodeName(m_temporary).constData(),
                    QFile::encodeName(m_path).constData()) != 0)
        throw TMyBigIniError(QStringLiteral("Can't replace file ") + m_path);
    m_committed = true;
}

} // namespace FilterFile
