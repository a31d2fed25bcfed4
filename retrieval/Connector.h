// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connector of all accounts: one session per account with its socket and
// time-out timer, started by StartCheck and ended by the server, a time-out,
// an error or the user's break. Main thread only.
#include "AccountStores.h"
#include "ConnectorEnvironment.h"
#include "ConnectorStages.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

class ExternalServersClass;
class QUEUE_CLASS;
class ServerInfo;
class ConnectorSession;
class ConnectorLink;
class TokenSource;

class Connector : public QObject
{
    Q_OBJECT
public:
    Connector(ExternalServersClass &accounts, QUEUE_CLASS &queue, const ConnectorShared &shared,
              QObject *parent = nullptr);
    ~Connector() override;

    // The filters, plug-ins, processing threads and DNS scan the sessions
    // ask; until set, none of them.
    void setStages(std::shared_ptr<ConnectorStages> stages);
    ConnectorStages &stages() const { return *m_stages; }
    // Where OAuth2 accounts get their access tokens; until set, nowhere.
    void setTokenSource(std::shared_ptr<TokenSource> source) { m_tokenSource = std::move(source); }
    TokenSource *tokenSource() const { return m_tokenSource.get(); }

    bool StartCheck(AccountId account);
    // What breaking the account's session takes: nothing to break (no
    // active session), or how it ends; after the login the user chooses
    // (app/ asks), before it the connection is simply dropped.
    enum class BreakNeeds
    {
        Nothing,
        Drop,
        Choice
    };
    enum class BreakManner
    {
        Immediately, // the connection dropped
        LogOut       // QUIT sent, so that the server commits its state
    };
    BreakNeeds breakNeeds(AccountId account) const;
    // Breaks the account's active session; nothing when there is none (it may
    // have ended while the user was asked).
    void BreakSession(AccountId account, BreakManner manner);
    bool breakRequested(AccountId account) const;
    // Ends a running session without QUIT and forgets the account's socket;
    // for an account that goes away and at program end.
    void releaseAccount(const ServerInfo &account);
    // The end-of-check action, for the processing thread to run last.
    void runEndOfCheckAction(AccountId account);
    ConnectorSession *session(AccountId account) const;

    // The sessions' clock (what is kept for days, the waits servers ask for);
    // tests move it on.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    // The settings, log, statistics and state every session is given.
    const ConnectorShared &shared() const { return m_shared; }
    ExternalServersClass &accounts() { return m_accounts; }
    QUEUE_CLASS &queue() { return m_queue; }
    int indexOf(const ServerInfo &account) const;

Q_SIGNALS:
    void progressChanged(AccountId account);
    void boxChanged(AccountId account, MailBox box);
    void queueChanged();
    void statusChanged();
    // A check ended with its messages filed: the account's CheckFiled and
    // CheckSpam tell what it brought.
    void checkEnded(AccountId account);

private:
    ConnectorLink &link(ServerInfo &account);

    ExternalServersClass &m_accounts;
    QUEUE_CLASS &m_queue;
    ConnectorShared m_shared;
    std::shared_ptr<ConnectorStages> m_stages = std::make_shared<ConnectorStages>();
    std::shared_ptr<TokenSource> m_tokenSource;
    std::function<QDateTime()> m_clock;
    std::map<AccountId, std::unique_ptr<ConnectorLink>> m_links;
};
