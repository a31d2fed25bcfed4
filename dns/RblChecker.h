#pragma once
// The RBL stage of message processing: one address looked up on every enabled
// zone by up to five workers at a time, the header lines and status lines of
// the results, and the total rate.
#include "ProcessingStages.h"
#include "RBLDNSThreadClass.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <mutex>

class DnsServerLists;
class DNSCacheClass;
class RBLServersClass;
class ZoneSupportCache;

class RblChecker : public RblLookupInterface
{
public:
    static constexpr int kSlots = 5;

    // The process-wide lists, cache and zones unless others are given.
    RblChecker();
    RblChecker(RBLServersClass &zones, DnsServerLists &servers, DNSCacheClass &cache,
               ZoneSupportCache &support);

    bool lookUp(const QByteArray &accountName, const QByteArray &ip,
                QByteArray &addedLines) override;
    // Copies the DNS settings the lookups use; on the main thread (also done
    // when the checker is made).
    void settingsChanged() override;

    // Asks the main thread to refresh the status display; called whenever a
    // worker is created or destroyed.
    void setStatusRefresh(std::function<void()> refresh) { m_refresh = std::move(refresh); }

private:
    // What the workers read of the settings, never the settings themselves:
    // the main thread may change those during a lookup.
    struct DnsSettings
    {
        bool cacheUse = false;
        bool useWinDns = false;
        bool useUserDns = false;
        int dnsOrder = 0;
        int timeoutMs = 0;
        int retries = 0;
        bool debug = false;
    };
    DnsSettings dnsSettings() const;
    // What a worker needs of the settings and lists; finished is called from
    // the worker's thread at its end.
    RblWorkerEnvironment workerEnvironment(std::function<void()> finished) const;
    // The zone list as a whole, never while the main thread replaces it.
    QList<RBLServerInfo> currentZones() const;

    mutable std::mutex m_settingsMutex;
    DnsSettings m_settings;
    RBLServersClass &m_zones;
    DnsServerLists &m_servers;
    DNSCacheClass &m_cache;
    ZoneSupportCache &m_support;
    std::function<void()> m_refresh;
};
