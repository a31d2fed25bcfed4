// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connector's stages over the program's parts: the download filters, the
// processing threads, the plug-in manager and the scan of the system's DNS
// servers. A part not given keeps the stage's default (none of it).
#include "ConnectorStages.h"

#include <functional>

class ExternalServersClass;
class ProcessingThreads;
class TVPlugin;

class RuntimeConnectorStages final : public ConnectorStages
{
public:
    // The plug-ins and the filters name accounts by index: turned from the id
    // at each call, so that it is the index of now. An account gone meanwhile
    // gets the defaults.
    explicit RuntimeConnectorStages(const ExternalServersClass &accounts) : m_accounts(accounts) {}

    // The download filters' evaluation for an account (MakeFilterEvaluator).
    using FilterEvaluator = std::function<int(int account, const QByteArray &header, qint64 size)>;

    void setFilters(FilterEvaluator evaluate) { m_filters = std::move(evaluate); }
    void setProcessing(ProcessingThreads *threads) { m_processing = threads; }
    void setPlugins(TVPlugin *plugins) { m_plugins = plugins; }
    void setDnsRefresh(std::function<void()> refresh) { m_dnsRefresh = std::move(refresh); }

    FilterAction evaluateFilters(const ServerMessage &message) override;
    int pluginCount() override;
    QByteArray pluginCaption(int plugin) override;
    void pluginBeginCheck(int plugin, AccountId account) override;
    FilterAction pluginFiltering(int plugin, const ServerMessage &message) override;
    bool pluginOnFilterEvent(int plugin, const ServerMessage &message, DecisionSource source,
                             FilterAction action) override;
    void pluginEndCheck(int plugin, AccountId account) override;
    void startProcessingThread(AccountId account) override;
    bool processingThreadRunning(AccountId account) override;
    void requestProcessingStop(AccountId account) override;
    void setProcessingRunsEndAction(AccountId account) override;
    void refreshDnsServers() override;

private:
    const ExternalServersClass &m_accounts;
    FilterEvaluator m_filters;
    ProcessingThreads *m_processing = nullptr;
    TVPlugin *m_plugins = nullptr;
    std::function<void()> m_dnsRefresh;
};
