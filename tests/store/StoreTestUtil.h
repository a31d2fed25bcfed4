// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers shared by the store tests.
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace StoreTestUtil {

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline bool writeFile(const QString &path, const QByteArray &bytes,
                      const QDateTime &modified = QDateTime())
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        return false;
    f.close(); // data written now, so that the time set below stays
    if (modified.isValid() && !f.open(QIODevice::ReadWrite))
        return false;
    if (modified.isValid() && !f.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    return true;
}

// The names in a folder's list file, in order.
inline QList<QByteArray> listedNames(const QString &folder)
{
    const QByteArray all = readFile(folder + QStringLiteral("/MessList.lst"));
    QList<QByteArray> names = all.split('\n');
    if (!names.isEmpty() && names.last().isEmpty())
        names.removeLast();
    for (QByteArray &n : names)
        n.chop(n.endsWith('\r') ? 1 : 0);
    return names;
}

inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace StoreTestUtil
