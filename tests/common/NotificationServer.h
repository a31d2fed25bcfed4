// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A notification server (org.freedesktop.Notifications) on a given bus that
// records every Notify call and can play the user clicking a notification.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// Claims the notification service name on a bus, answers Notify calls and stores each one in
// received with the id it returned. A test calls start() before its client sends anything, reads
// received, and can pass a stored id to invoke(), which sends the ActionInvoked signal back over
// the same bus. Calls arrive through Qt's event loop, so it has to run while the test waits for
// them.
struct ReceivedNotification
{
    QString app;
    QString summary;
    QString body;
    QStringList actions;
    uint id = 0;
};

class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationServer(const QString &busAddress)
        : m_bus(QDBusConnection::connectToBus(busAddress, QStringLiteral("notification-server")))
    {
    }
    ~NotificationServer() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
    }

    bool start()
    {
        // The object is registered before the name, so a client that sees the name finds the
        // object in place. The result is false if the connection failed or another owner holds the
        // name.
        return m_bus.isConnected() &&
               m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                    QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    // The user clicks notification id (action "default" is the body).
    void invoke(uint id, const QString &action)
    {
        QDBusMessage m = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        m << id << action;
        m_bus.send(m);
    }

    QList<ReceivedNotification> received;

public Q_SLOTS:
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints,
                int timeout)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(icon);
        Q_UNUSED(hints);
        Q_UNUSED(timeout);
        // The first id is 101. Since replaces is ignored, an update of an earlier notification
        // also gets a new id and its own entry.
        received.append({app, summary, body, actions, ++m_lastId});
        return m_lastId;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions")}; }

private:
    QDBusConnection m_bus;
    uint m_lastId = 100;
};
