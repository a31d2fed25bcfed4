// SPDX-License-Identifier: GPL-3.0-or-later
#include "RuntimeConnectorStages.h"

#include "FilterEvaluation.h"
#include "ProcessingThreads.h"
#include "TVPlugin.h"

// The evaluation's results are the connector's actions, number for number.
static_assert(int(FilterAction::None) == NotCaught);
static_assert(int(FilterAction::Delete) == CaughtDelete);
static_assert(int(FilterAction::Leave) == CaughtLeave);

FilterAction RuntimeConnectorStages::evaluateFilters(int account, const QByteArray &header,
                                                     qint64 size)
{
    return m_filters ? FilterAction(m_filters(account, header, size)) : FilterAction::None;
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
FilterAction RuntimeConnectorStages::pluginFiltering(int plugin, int account,
                                                     const QByteArray &header, qint64 size)
{
    return FilterAction(m_plugins->Filtering(plugin, account, header, size));
}

bool RuntimeConnectorStages::pluginOnFilterEvent(int plugin, int account, DecisionSource source,
                                                 const QByteArray &header, qint64 size,
                                                 FilterAction action, const QByteArray &uidl)
{
    return m_plugins->OnFilterEvent(plugin, account, int(source), header, size, int(action), uidl);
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
