// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private D-Bus session bus (dbus-daemon --session) in a temporary folder,
// and a Secret Service on it (gnome-keyring-daemon with an unlocked login
// keyring). Tests point DBUS_SESSION_BUS_ADDRESS here before their first
// D-Bus call: a process keeps the session bus it first connected to.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class PrivateSessionBus
{
public:
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;
    PrivateSessionBus() = default;
    ~PrivateSessionBus()
    {
        for (QProcess *p : {&m_keyring, &m_bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Empty when it runs; else why not.
    QString start()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary folder");
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--nosyslog"), QStringLiteral("--print-address=1"),
                     QStringLiteral("--address=unix:dir=") + m_dir.path()});
        if (!m_bus.waitForStarted(5000))
            return QStringLiteral("dbus-daemon did not start");
        QDeadlineTimer deadline(10000);
        while (!m_bus.canReadLine() && !deadline.hasExpired())
            m_bus.waitForReadyRead(200);
        m_address = QString::fromUtf8(m_bus.readLine().trimmed());
        return m_address.isEmpty() ? QStringLiteral("dbus-daemon gave no address") : QString();
    }

    QString address() const { return m_address; }
    QString folder() const { return m_dir.path(); }

    // Makes this process's session bus the private one (before any D-Bus use).
    void becomeSessionBus() const { qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8()); }

    bool waitForName(const QString &name, int ms = 15000) const
    {
        QDBusConnection c = QDBusConnection::connectToBus(m_address, QStringLiteral("probe"));
        QDeadlineTimer deadline(ms);
        bool found = false;
        while (!(found = c.isConnected() && c.interface()->isServiceRegistered(name).value()) &&
               !deadline.hasExpired())
            QTest::qWait(100);
        QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
        return found;
    }

    // gnome-keyring-daemon's secrets component with its login keyring
    // unlocked by a password on stdin, its files in this folder. Empty when
    // it answers on the bus; else why not.
    QString startSecretService()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            return QStringLiteral("gnome-keyring-daemon is not installed");
        const QString home = m_dir.filePath(QStringLiteral("home"));
        const QString run = m_dir.filePath(QStringLiteral("run"));
        QDir().mkpath(home + QStringLiteral("/data"));
        QDir().mkpath(run);
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        m_keyring.setProcessEnvironment(env);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
                         QStringLiteral("--foreground")});
        if (!m_keyring.waitForStarted(5000))
            return QStringLiteral("gnome-keyring-daemon did not start");
        m_keyring.write("keyring-test-password");
        m_keyring.closeWriteChannel();
        if (!waitForName(QStringLiteral("org.freedesktop.secrets")))
            return QStringLiteral("gnome-keyring-daemon did not answer on the bus: ") +
                   QString::fromUtf8(m_keyring.readAllStandardError());
        return {};
    }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
};
