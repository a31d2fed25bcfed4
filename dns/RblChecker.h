// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The RBL stage of message processing: one address looked up on every enabled
// zone, up to five zones at a time, all on one DNS channel driven by the
// processing thread; the header lines and status lines of the results, the
// total rate, and the time budget of one message's lookups.
#include "ProcessingStages.h"
#include "RBLDNSThreadClass.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class DnsChannel;
class DnsServerLists;
class DNSCacheClass;
class RBLServersClass;
class ZoneHealthTable;
class ZoneSupportCache;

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

    // The process-wide lists, cache, zones and zone states unless others are given.
    RblChecker();
    RblChecker(RBLServersClass &zones, DnsServerLists &servers, DNSCacheClass &cache,
               ZoneSupportCache &support);
    RblChecker(RBLServersClass &zones, DnsServerLists &servers, DNSCacheClass &cache,
               ZoneSupportCache &support, ZoneHealthTable &health);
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
    static RblWorkerEnvironment environmentFromSettings(DnsServerLists &servers,
                                                        DNSCacheClass &cache,
                                                        ZoneSupportCache &support);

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
    RBLServersClass &m_zones;
    DnsServerLists &m_servers;
    DNSCacheClass &m_cache;
    ZoneSupportCache &m_support;
    ZoneHealthTable &m_health;
    std::function<void()> m_refresh;
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<DnsChannel>> m_pool;
};
