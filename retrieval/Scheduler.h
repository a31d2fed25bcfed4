// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scheduler tick: queues accounts whose period has elapsed and starts the
// queued checks, one after another or all at once. Also the get-mail commands.
#include "AccountId.h"
#include "ConnectorEnvironment.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class Connector;
class ExternalServersClass;
class QUEUE_CLASS;
class ServerInfo;

class Scheduler : public QObject
{
    Q_OBJECT
public:
    static constexpr int kTickMs = 1000;

    // shared: the start-up and online state, the AccountsSessions setting and
    // the Connector log the scheduler reads and writes.
    Scheduler(ExternalServersClass &accounts, QUEUE_CLASS &queue, Connector &connector,
              const ConnectorShared &shared, QObject *parent = nullptr);

    void start() { m_timer.start(kTickMs); }
    // Replaces how a check is started (tests watch the scheduler's decisions).
    void setStartCheck(std::function<bool(AccountId)> startCheck)
    {
        m_startCheck = std::move(startCheck);
    }
    // Replaces how the free space of an account's folder is measured (tests).
    void setFreeSpace(std::function<qint64(const ServerInfo &)> freeSpace)
    {
        m_freeSpace = std::move(freeSpace);
    }
    void stop() { m_timer.stop(); }
    // One tick at the given moment; does nothing before start-up is done or
    // while a previous tick still runs.
    void tick(const QDateTime &now = QDateTime::currentDateTime());

    // The per-account command: a check by hand, started at once.
    bool checkNow(AccountId account);
    // "Get mail": queue the account unless queued.
    void getMail(AccountId account);
    // "Get mail for all accounts": every account without IgnoreAll.
    void getMailForAll();
    // Time left until the account's periodic check; none without Period or offline.
    std::optional<QTime> nextCheckIn(AccountId account, const QDateTime &now) const;

Q_SIGNALS:
    void queueChanged();

private:
    ExternalServersClass &m_accounts;
    QUEUE_CLASS &m_queue;
    Connector &m_connector;
    ConnectorShared m_shared;
    QTimer m_timer;
    std::function<bool(AccountId)> m_startCheck;
    std::function<qint64(const ServerInfo &)> m_freeSpace;
    bool m_busy = false;
};
