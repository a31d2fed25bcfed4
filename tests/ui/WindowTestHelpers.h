// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers the windows' tests share: where screenshots go, the files a
// Cancel must leave as they were, and finding a control by name (a missing
// control ends the test: a renamed control breaks language files, so it must
// not pass unnoticed).
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QString>
#include <QWidget>

inline QString shots()
{
    const QString dir = QStringLiteral(QUORVEL_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

template <class T> T *child(QWidget *parent, const QString &name)
{
    T *w = parent->findChild<T *>(name);
    if (!w)
        qFatal("no control %s", qPrintable(name));
    return w;
}

// Everything under DB/ and Config.ini, by content.
inline QMap<QString, QByteArray> fileHashes(const QString &home)
{
    QMap<QString, QByteArray> hashes;
    QDirIterator it(home + QStringLiteral("/DB"), QDir::Files, QDirIterator::Subdirectories);
    QStringList files{home + QStringLiteral("/Config.ini")};
    while (it.hasNext())
        files << it.next();
    for (const QString &path : files) {
        QFile f(path);
        hashes.insert(path, f.open(QIODevice::ReadOnly)
                                ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                : QByteArray("missing"));
    }
    return hashes;
}
