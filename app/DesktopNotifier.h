// SPDX-License-Identifier: GPL-3.0-or-later
// Desktop notifications through the freedesktop notification interface
// (org.freedesktop.Notifications) on the session bus: one per check that
// brought mail. Clicking one of ours (its "default" action) asks for the
// monitor. No answer from the bus costs nothing: the check went on already.
#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QSet>

class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject *parent = nullptr);

    // Sends a notification; its id is kept to recognise a click on it.
    void notify(const QString &summary, const QString &body);
    // The text of a check that brought mail (account name in Windows-1251).
    static QString summaryText();
    static QString bodyText(const QByteArray &account, int count, int spam);

Q_SIGNALS:
    // The user clicked one of our notifications.
    void activated();
    // The server answered a notify call (tests; id 0 when it failed).
    void sent(uint id);

private Q_SLOTS:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    QSet<uint> m_ours;
};
