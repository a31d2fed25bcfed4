// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesktopNotifier.h"

#include "Charset.h"
#include "Translation.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
// Sends notifications over D-Bus and turns clicks on them into the activated signal. notify calls
// the server without waiting; the id in its reply goes into m_ours, and the two signal handlers
// use that set to recognise and drop ids. Replies and signals arrive through the event loop, so a
// click counts only once the reply has been handled.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Our notifications are kept by the server as long as it keeps others.
constexpr int kServerDefaultTimeout = -1;
// The ids kept for clicks; older ones are long gone from the screen.
constexpr int kMaxKept = 64;
} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

QString DesktopNotifier::summaryText()
{
    return Charset::fromWin1251(TrDataModule("New mail"));
}

QString DesktopNotifier::bodyText(const QByteArray &account, int count, int spam)
{
    // The placeholders are filled while text and account name are both still Windows-1251, and the
    // whole is converted once.
    return Charset::fromWin1251(
        FillPlaceholders(TrDataModule("%1: %2 new message(s), %3 marked as spam"),
                         {account, QByteArray::number(count), QByteArray::number(spam)}));
}

void DesktopNotifier::notify(const QString &summary, const QString &body)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quorvel"));
    hints.insert(QStringLiteral("category"), QStringLiteral("email.arrived"));
    // Order and types must match the Notify signature: the id is an unsigned 0, which replaces no
    // earlier notification, and the actions are pairs of key and label.
    call << QStringLiteral("Quorvel") << uint(0) << QStringLiteral("quorvel") << summary << body
         << QStringList{QStringLiteral("default"),
                        Charset::fromWin1251(TrDataModule("Show monitor"))}
         << hints << kServerDefaultTimeout;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        const uint id = reply.isValid() ? reply.value() : 0;
        if (id != 0) {
            // With 64 ids kept, the next one empties the set and stands alone in it; clicks on the
            // earlier notifications are then ignored.
            if (m_ours.size() >= kMaxKept)
                m_ours.clear();
            m_ours.insert(id);
        }
        Q_EMIT sent(id);
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    // The server's signals also report other programs' notifications, so the id must be one of
    // ours.
    if (action == QLatin1String("default") && m_ours.contains(id))
        Q_EMIT activated();
}

void DesktopNotifier::notificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    m_ours.remove(id);
}
