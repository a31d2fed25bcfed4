// SPDX-License-Identifier: GPL-3.0-or-later
#include "RuntimeConnectorStages.h"

#include "ExternalServersClass.h"
#include "FilterEvaluation.h"
#include "ProcessingThreads.h"
#include "TVPlugin.h"

// The evaluation's results are the connector's actions, number for number.
static_assert(int(FilterAction::None) == NotCaught);
// The casts between int and FilterAction below convert without any check, so these values must
// stay equal; renumbering one side alone stops the build here.
static_assert(int(FilterAction::Delete) == CaughtDelete);
static_assert(int(FilterAction::Leave) == CaughtLeave);

// The evaluator wants an index, so the id is looked up first. With no evaluator set, or an account
// that has gone (negative index), the answer is None and the evaluator is not called.
FilterAction RuntimeConnectorStages::evaluateFilters(const ServerMessage &m)
{
    const int index = m_accounts.indexOf(m.account);
    return m_filters && index >= 0 ? FilterAction(m_filters(index, m.header, m.size))
                                   : FilterAction::None;
}

// Without a plug-in manager the count is 0. The plug-in methods below use m_plugins without
// testing it, so callers must pass only numbers from 0 up to this count less one.
int RuntimeConnectorStages::pluginCount()
{
    return m_plugins ? m_plugins->count() : 0;
}

QByteArray RuntimeConnectorStages::pluginCaption(int plugin)
{
    return m_plugins->GetPluginCaption(plugin);
}

// The index is looked up anew here and in pluginEndCheck(). If an account at index 2 moves to 1
// during a check, the end is reported with 1; if it has gone, the call is dropped.
void RuntimeConnectorStages::pluginBeginCheck(int plugin, AccountId account)
{
    if (const int index = m_accounts.indexOf(account); index >= 0)
        m_plugins->BeginCheck(plugin, index);
}

// A plug-in may answer any number: it goes on as it came, and means retrieve
// unless it is one of the actions.
// The plug-ins' interface takes the message's parts one by one.
FilterAction RuntimeConnectorStages::pluginFiltering(int plugin, const ServerMessage &m)
{
    const int index = m_accounts.indexOf(m.account);
    return index < 0 ? FilterAction::None
                     : FilterAction(m_plugins->Filtering(plugin, index, m.header, m.size));
}

// Source and action reach the plug-in as plain numbers. False can mean that the plug-in returned
// it or that the account has gone and the plug-in was not asked.
bool RuntimeConnectorStages::pluginOnFilterEvent(int plugin, const ServerMessage &m,
                                                 DecisionSource source, FilterAction action)
{
    const int index = m_accounts.indexOf(m.account);
    return index >= 0 && m_plugins->OnFilterEvent(plugin, index, int(source), m.header, m.size,
                                                  int(action), m.uidl);
}

void RuntimeConnectorStages::pluginEndCheck(int plugin, AccountId account)
{
    if (const int index = m_accounts.indexOf(account); index >= 0)
        m_plugins->EndCheck(plugin, index);
}

// The processing threads know accounts by id, so this and the next three methods need no index
// lookup. Without a thread manager, requests do nothing and processingThreadRunning() answers
// false.
void RuntimeConnectorStages::startProcessingThread(AccountId account)
{
    if (m_processing)
        m_processing->StartForAccount(account);
}

bool RuntimeConnectorStages::processingThreadRunning(AccountId account)
{
    return m_processing && m_processing->HasThread(account);
}

void RuntimeConnectorStages::requestProcessingStop(AccountId account)
{
    if (m_processing)
        m_processing->RequestStop(account);
}

void RuntimeConnectorStages::setProcessingRunsEndAction(AccountId account)
{
    if (m_processing)
        m_processing->RequestEndAction(account);
}

void RuntimeConnectorStages::refreshDnsServers()
{
    // Calling an empty std::function would throw, so a refresh that was never set is skipped.
    if (m_dnsRefresh)
        m_dnsRefresh();
}
