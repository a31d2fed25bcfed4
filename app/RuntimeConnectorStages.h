// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The connector's stages over the program's parts: the download filters, the
// processing threads, the plug-in manager and the scan of the system's DNS
// servers. A part not given keeps the stage's default (none of it).
#include "ConnectorStages.h"

#include <functional>

class ProcessingThreads;
class TVPlugin;

class RuntimeConnectorStages final : public ConnectorStages
{
public:
    // The download filters' evaluation for an account (MakeFilterEvaluator).
    using FilterEvaluator = std::function<int(int account, const QByteArray &header, qint64 size)>;

    void setFilters(FilterEvaluator evaluate) { m_filters = std::move(evaluate); }
    void setProcessing(ProcessingThreads *threads) { m_processing = threads; }
    void setPlugins(TVPlugin *plugins) { m_plugins = plugins; }
    void setDnsRefresh(std::function<void()> refresh) { m_dnsRefresh = std::move(refresh); }

    FilterAction evaluateFilters(const ServerMessage &message) override;
    int pluginCount() override;
    QByteArray pluginCaption(int plugin) override;
    void pluginBeginCheck(int plugin, int account) override;
    FilterAction pluginFiltering(int plugin, const ServerMessage &message) override;
    bool pluginOnFilterEvent(int plugin, const ServerMessage &message, DecisionSource source,
                             FilterAction action) override;
    void pluginEndCheck(int plugin, int account) override;
    void startProcessingThread(int account) override;
    bool processingThreadRunning(int account) override;
    void requestProcessingStop(int account) override;
    void setProcessingRunsEndAction(int account) override;
    void refreshDnsServers() override;

private:
    FilterEvaluator m_filters;
    ProcessingThreads *m_processing = nullptr;
    TVPlugin *m_plugins = nullptr;
    std::function<void()> m_dnsRefresh;
};
