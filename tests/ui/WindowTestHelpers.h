// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers the windows' tests share: where screenshots go, and finding a
// control by name (a missing control ends the test: a renamed control breaks
// language files, so it must not pass unnoticed).
#include <QDir>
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
