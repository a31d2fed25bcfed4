// SPDX-License-Identifier: GPL-3.0-or-later
#include "RuntimeConnectorStages.h"

#include "FilterEvaluation.h"
#include "ProcessingThreads.h"
#include "TVPlugin.h"

// The evaluation's results are the connector's actions, number for number.
static_assert(int(FilterAction::None) == NotCaught);
static_assert(int(FilterAction::Delete) == CaughtDelete);
static_assert(int(FilterAction::Leave) == CaughtLeave);

FilterAction RuntimeConnectorStages::evaluateFilters(const ServerMessage &m)
{
    return m_filters ? FilterAction(m_filters(m.account, m.header, m.size)) : FilterAction::None;
}

int RuntimeConnectorStages::pluginCount()
{
    return m_plugins ? m_plugins->count() : 0;
}

QByteArray RuntimeConnectorStages::pluginCaption(int plugin)
{
    return m_plugins->GetPluginCaption(plugin);
}

void RuntimeConnectorStages::pluginBeginCheck(int plugin, int account)
{
    m_plugins->BeginCheck(plugin, account);
}

// A plug-in may answer any number: it goes on as it came, and means retrieve
// unless it is one of the actions.
// The plug-ins' interface takes the message's parts one by one.
FilterAction RuntimeConnectorStages::pluginFiltering(int plugin, const ServerMessage &m)
{
    return FilterAction(m_plugins->Filtering(plugin, m.account, m.header, m.size));
}

bool RuntimeConnectorStages::pluginOnFilterEvent(int plugin, const ServerMessage &m,
                                                 DecisionSource source, FilterAction action)
{
    return m_plugins->OnFilterEvent(plugin, m.account, int(source), m.header, m.size, int(action),
                                    m.uidl);
}

void RuntimeConnectorStages::pluginEndCheck(int plugin, int account)
{
    m_plugins->EndCheck(plugin, account);
}

void RuntimeConnectorStages::startProcessingThread(int account)
{
    if (m_processing)
        m_processing->StartForAccount(account);
}

bool RuntimeConnectorStages::processingThreadRunning(int account)
{
    return m_processing && m_processing->HasThread(account);
}

void RuntimeConnectorStages::requestProcessingStop(int account)
{
    if (m_processing)
        m_processing->RequestStop(account);
}

void RuntimeConnectorStages::setProcessingRunsEndAction(int account)
{
    if (m_processing)
        m_processing->RequestEndAction(account);
}

void RuntimeConnectorStages::refreshDnsServers()
{
    if (m_dnsRefresh)
        m_dnsRefresh();
}
