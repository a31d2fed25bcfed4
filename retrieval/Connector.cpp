// SPDX-License-Identifier: GPL-3.0-or-later
#include "Connector.h"

#include "ConnectorLink.h"
#include "ConnectorSession.h"
#include "ExternalServersClass.h"
#include "QUEUE_CLASS.h"

// Keeps one link per account, made by the account's first check and reused until the account is
// released, and turns account ids into calls on that link's session. StartCheck finds or makes the
// link and starts it. The break and end-of-check calls only look a session up, and have no effect
// when there is none.
Connector::Connector(ExternalServersClass &accounts, QUEUE_CLASS &queue,
                     const ConnectorShared &shared, QObject *parent)
    : QObject(parent), m_accounts(accounts), m_queue(queue), m_shared(shared)
{
    // An account queued anew must not inherit a break asked of its last session; an open session
    // keeps its request.
    m_queue.setEnqueueHook([this](AccountId account) {
        if (ConnectorSession *s = session(account); s && !s->isOpen())
            s->clearBreakRequest();
    });
}

Connector::~Connector()
{
    // Sessions still running are dropped without QUIT.
    for (auto &[account, link] : m_links)
        link->drop();
    m_links.clear();
}

int Connector::indexOf(const ServerInfo &account) const
{
    // Compares addresses, not ids: a copy of an account's ServerInfo gives -1.
    for (int i = 0; i < m_accounts.Count(); ++i) {
        if (&m_accounts.At(i) == &account)
            return i;
    }
    return -1;
}

void Connector::setStages(std::shared_ptr<ConnectorStages> stages)
{
    m_stages = stages ? std::move(stages) : std::make_shared<ConnectorStages>();
}

ConnectorLink &Connector::link(ServerInfo &account)
{
    auto &l = m_links[account.Id];
    // operator[] leaves a null pointer for a new account, which marks the link as still to be
    // made.
    if (!l)
        l = std::make_unique<ConnectorLink>(*this, account);
    return *l;
}

ConnectorSession *Connector::session(AccountId account) const
{
    const auto it = m_links.find(account);
    return it == m_links.end() ? nullptr : &it->second->session();
}

bool Connector::StartCheck(AccountId account)
{
    ServerInfo *info = m_accounts.find(account);
    if (!info)
        return false;
    m_stages->refreshDnsServers();
    return link(*info).start();
}

Connector::BreakNeeds Connector::breakNeeds(AccountId account) const
{
    const ConnectorSession *s = session(account);
    // A link keeps its session object after a check ends, so finding one does not prove that
    // anything is running; the queue has to agree.
    if (!s || !m_queue.IsQueued(account) || !m_queue.IsActive(account))
        return BreakNeeds::Nothing;
    return s->loginSent() ? BreakNeeds::Choice : BreakNeeds::Drop;
}

void Connector::BreakSession(AccountId account, BreakManner manner)
{
    // Also guarantees that session() below is not null.
    if (breakNeeds(account) == BreakNeeds::Nothing)
        return;
    session(account)->requestBreak(manner == BreakManner::Immediately);
    Q_EMIT queueChanged();
}

bool Connector::breakRequested(AccountId account) const
{
    const ConnectorSession *s = session(account);
    return s && s->breakRequested();
}

void Connector::releaseAccount(const ServerInfo &account)
{
    m_queue.forget(account.Id);
    const auto it = m_links.find(account.Id);
    if (it == m_links.end())
        return;
    it->second->drop();
    m_links.erase(it);
}

void Connector::runEndOfCheckAction(AccountId account)
{
    if (ConnectorSession *s = session(account))
        s->runEndOfCheckAction();
}
