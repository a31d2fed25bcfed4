// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The RBL stage of message processing: one address looked up on every enabled
// zone, up to five zones at a time, all on one DNS channel driven by the
// processing thread; the header lines and status lines of the results, the
// total rate, and the time budget of one message's lookups.
#include "DnsShared.h"
#include "ProcessingStages.h"
#include "RBLDNSThreadClass.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DnsChannel;

class RblChecker : public RblLookupInterface
{
public:
    static constexpr int kSlots = 5;
    // What one walk over the zones asks about.
    enum class Subject
    {
        Ipv4,
        Ipv6,
        Domain
    };

    // Looks up on dns's zones through its servers and cache, passing over the
    // zones its health table suspends; every part must outlive the checker.
    explicit RblChecker(const DnsShared &dns);
    ~RblChecker() override;

    using RblLookupInterface::lookUp;
    bool lookUp(const QByteArray &accountName, const QByteArray &ip, QByteArray &addedLines,
                RblMessageClock &message) override;
    bool lookUpDomains(const QByteArray &accountName, const QByteArrayList &domains,
                       QByteArray &addedLines, RblMessageClock &message) override;
    bool listsIpv6() const override;
    bool listsDomains() const override;
    // Copies the DNS settings the lookups use; on the main thread (also done
    // when the checker is made).
    void settingsChanged() override;
    bool needsNetwork() const override;

    // Asks the main thread to refresh the status display; called whenever a
    // worker is created or destroyed.
    void setStatusRefresh(std::function<void()> refresh) { m_refresh = std::move(refresh); }

    // What a worker reads of the settings, made on the main thread.
    static RblWorkerEnvironment environmentFromSettings(const DnsShared &dns);

private:
    bool lookUpOne(const QByteArray &accountName, const QByteArray &subject, Subject kind,
                   QByteArray &addedLines, RblMessageClock &message);
    // What the lookups read of the settings, never the settings themselves:
    // the main thread may change those during a lookup.
    struct Settings
    {
        RblWorkerEnvironment env;
        int budgetSeconds = 10;
        bool healthChecks = true;
    };
    Settings settings() const;
    // The zone list as a whole, never while the main thread replaces it.
    QList<RBLServerInfo> currentZones() const;
    // Channels are kept between lookups: making one costs more than a
    // loopback question.
    std::unique_ptr<DnsChannel> takeChannel(int timeoutMs);
    void giveBack(std::unique_ptr<DnsChannel> channel);

    mutable std::mutex m_settingsMutex;
    Settings m_settings;
    const DnsShared m_dns;
    std::function<void()> m_refresh;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<DnsChannel>> m_pool;
};
