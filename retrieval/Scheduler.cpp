// SPDX-License-Identifier: GPL-3.0-or-later
#include "Scheduler.h"

#include "Connector.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "LoginGuard.h"
#include "Logs.h"
#include "ProcessState.h"
#include "QUEUE_CLASS.h"
#include "ServerInfo.h"
#include "StoreAccess.h"
#include "Translation.h"

#include <algorithm>

Scheduler::Scheduler(ExternalServersClass &accounts, QUEUE_CLASS &queue, Connector &connector,
                     const ConnectorShared &shared, QObject *parent)
    : QObject(parent), m_accounts(accounts), m_queue(queue), m_connector(connector),
      m_shared(shared)
{
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    m_startCheck = [this](AccountId account) { return m_connector.StartCheck(account); };
    m_freeSpace = &StoreAccess::freeSpace;
}

void Scheduler::tick(const QDateTime &now)
{
    const ProcessState &state = m_shared.state;
    if (m_busy || !state.StartupDone)
        return;
    m_busy = true;
    for (int i = 0; i < m_accounts.Count(); ++i) {
        ServerInfo &a = m_accounts.At(i);
        // A server that refused the login or asked us to wait is not tried
        // again by the schedule before its time.
        if (!a.Wait.userAsked && !LoginGuard::mayStartAutomatically(a.Wait, now)) {
            if (state.Online && a.Settings.Period)
                a.LastCheck = now; // the period runs from when the wait ends
            continue;
        }
        // An account whose last session stopped for want of disk space is
        // not checked until there is room; then at once, period or not.
        if (a.SpaceWanted > 0) {
            const qint64 free = m_freeSpace(a);
            if (free >= 0 && free < a.SpaceWanted)
                continue;
            a.SpaceWanted = 0;
            if (state.Online && !m_queue.IsQueued(a.Id)) {
                m_queue.Enqueue(a.Id);
                continue;
            }
        }
        if (!a.Settings.Period)
            continue;
        if (state.Online) {
            const QDateTime due = a.LastCheck.addSecs(QTime(0, 0).secsTo(a.Settings.Interval));
            if (due <= now && !m_queue.IsQueued(a.Id))
                m_queue.Enqueue(a.Id);
        } else {
            // The period restarts from the moment the machine goes online.
            a.LastCheck = now;
        }
    }
    Logs &logs = m_shared.logs;
    auto lockedLine = [&](const ServerInfo &account, const QByteArray &text) {
        logs.write(LogKind::Connector, '<' + account.Settings.Name + ">:", text, true);
    };
    // Queued by something else than the user (going online, the mail client's
    // login) while it waits: not started.
    for (int i = m_queue.Count() - 1; i >= 0; --i) {
        const ServerInfo *account = m_accounts.find(m_queue.AccountAt(i));
        if (!account || m_queue.IsActiveAt(i))
            continue;
        const LoginWait &wait = account->Wait;
        if (!wait.userAsked && !LoginGuard::mayStartAutomatically(wait, now))
            m_queue.Dequeue(account->Id);
    }
    if (m_queue.Count() > 0) {
        if (m_shared.settings.AccountsSessions != 0) {
            // StartCheck changes the queue (and what a session does may change
            // the accounts): walk a snapshot of the awaiting accounts' ids.
            QList<AccountId> awaiting;
            for (int i = 0; i < m_queue.Count(); ++i) {
                if (!m_queue.IsActiveAt(i))
                    awaiting.append(m_queue.AccountAt(i));
            }
            for (AccountId id : awaiting) {
                const ServerInfo *account = m_accounts.find(id);
                if (!account)
                    continue;
                if (account->MailboxLocked)
                    lockedLine(*account,
                               TrDataModule("Mailbox is locked out, can't start mailcheck"));
                else
                    m_startCheck(id);
            }
        } else if (!m_queue.anyActive()) {
            const ServerInfo *account = m_accounts.find(m_queue.AccountAt(0));
            if (account && account->MailboxLocked)
                lockedLine(*account, TrDataModule("Mailbox is locked out, can't start check"));
            else if (account)
                m_startCheck(account->Id);
        }
    }
    Q_EMIT queueChanged();
    m_busy = false;
}

bool Scheduler::checkNow(AccountId account)
{
    ServerInfo *a = m_accounts.find(account);
    if (!a)
        return false;
    LoginGuard::userActed(a->Wait);
    const bool started = m_startCheck(account);
    Q_EMIT queueChanged();
    return started;
}

void Scheduler::getMail(AccountId account)
{
    if (ServerInfo *a = m_accounts.find(account); a && !m_queue.IsQueued(account)) {
        LoginGuard::userActed(a->Wait);
        m_queue.Enqueue(account);
    }
    Q_EMIT queueChanged();
}

void Scheduler::getMailForAll()
{
    for (int i = 0; i < m_accounts.Count(); ++i) {
        ServerInfo &a = m_accounts.At(i);
        if (!a.Settings.IgnoreAll && !m_queue.IsQueued(a.Id)) {
            LoginGuard::userActed(a.Wait);
            m_queue.Enqueue(a.Id);
        }
    }
    Q_EMIT queueChanged();
}

std::optional<QTime> Scheduler::nextCheckIn(AccountId account, const QDateTime &now) const
{
    const ServerInfo *found = m_accounts.find(account);
    if (!found || !m_shared.state.Online)
        return std::nullopt;
    const ServerInfo &a = *found;
    if (!a.Settings.Period)
        return std::nullopt;
    const qint64 left = QTime(0, 0).secsTo(a.Settings.Interval) - a.LastCheck.secsTo(now);
    return QTime(0, 0).addSecs(int(std::clamp<qint64>(left, 0, 86399)));
}
