// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Plugins folder in a temporary home with chosen modules copied in under
// chosen names, and a manager whose log lines and plug-in messages are kept.
#include "Logs.h"
#include "TVPlugin.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QTemporaryDir>
#include <QTest>

class PluginHome
{
public:
    PluginHome()
    {
        // Plug-ins log from the processing thread too.
        manager.setDiagnosticsSink([this](const QByteArray &t) {
            QMutexLocker lock(&linesMutex);
            lines.append(t);
        });
        manager.setMessageSink([this](int account, const QByteArray &t) {
            QMutexLocker lock(&linesMutex);
            messages.append({account, t});
        });
        QDir(home.path()).mkpath(QStringLiteral("Plugins"));
    }

    QString pluginsDir() const { return home.path() + QStringLiteral("/Plugins"); }

    // Copies a built module (e.g. "testing/probe.so") to Plugins/<as>.
    static QString built(const QString &relative)
    {
        return QStringLiteral(QUORVEL_PLUGIN_DIR "/") + relative;
    }
    bool install(const QString &relative, const QString &as)
    {
        const QString target = pluginsDir() + QLatin1Char('/') + as;
        QDir().mkpath(QFileInfo(target).absolutePath());
        return QFile::copy(built(relative), target);
    }
    bool writeIni(const QByteArray &text)
    {
        QFile f(pluginsDir() + QStringLiteral("/Plugins.ini"));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    }
    bool scanAndLoad()
    {
        if (!manager.ScanDirectory(pluginsDir()))
            return false;
        manager.loadAll();
        return true;
    }
    bool logged(const QByteArray &line) const
    {
        QMutexLocker lock(&linesMutex);
        return lines.contains(line);
    }

    Logs logs; // the manager's, for what its sinks do not take
    QTemporaryDir home;
    TVPlugin manager{logs, home.path()};
    mutable QMutex linesMutex;
    QList<QByteArray> lines;
    QList<QPair<int, QByteArray>> messages;
};

// The test-only functions of a loaded probe module.
class Probe
{
public:
    explicit Probe(const QString &path) : m_lib(path)
    {
        m_lib.load();
        m_set = reinterpret_cast<void (*)(const char *, int)>(m_lib.resolve("probe_set"));
        m_journal = reinterpret_cast<const char *(*)()>(m_lib.resolve("probe_journal"));
        m_overlaps = reinterpret_cast<int (*)()>(m_lib.resolve("probe_overlaps"));
        m_back = reinterpret_cast<int (*)(const char *, void *)>(m_lib.resolve("probe_back"));
    }
    bool valid() const { return m_set && m_journal && m_overlaps && m_back; }
    void set(const char *key, int value) { m_set(key, value); }
    QList<QByteArray> journal() const
    {
        QList<QByteArray> l = QByteArray(m_journal()).split('\n');
        l.removeAll(QByteArray());
        return l;
    }
    int overlaps() const { return m_overlaps(); }
    int back(const char *command, void *args) { return m_back(command, args); }

private:
    QLibrary m_lib;
    void (*m_set)(const char *, int) = nullptr;
    const char *(*m_journal)() = nullptr;
    int (*m_overlaps)() = nullptr;
    int (*m_back)(const char *, void *) = nullptr;
};
