// SPDX-License-Identifier: GPL-3.0-or-later
#include "DnsRuntime.h"

#include "AppPaths.h"
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "GlobalSettings.h"
#include "RBLServersClass.h"
#include "RblChecker.h"
#include "RblHealthMonitor.h"
#include "SettingsManager.h"

namespace DnsRuntime {

// The system scan rebuilds its list from the resolver file at every start; only the enabled flags
// come from disk.
void loadAtStart(const DnsShared &dns, const AppPaths &paths)
{
    dns.servers.loadUserServers(paths.dbFile(QStringLiteral("UserDNS.db")));
    dns.cache.load(paths.dbFile(QStringLiteral("DNSCache.db")));
    rescanSystemServers(dns, paths);
}

void installSettingsHooks(const DnsShared &dns, SettingsHooks &hooks)
{
    // The hooks capture the zone list, not dns, so the DnsShared passed in may go away while the
    // list itself must stay.
    RBLServersClass &zones = dns.zones;
    hooks.loadRblServers = [&zones](const QString &path) { zones.load(path); };
    hooks.saveRblServers = [&zones](const QString &path) { zones.save(path); };
}

std::shared_ptr<RblLookupInterface> makeRblLookup(const DnsShared &dns,
                                                  std::function<void()> refreshStatus)
{
    auto checker = std::make_shared<RblChecker>(dns);
    // Set before the checker is handed out, so no lookup can start without the callback.
    checker->setStatusRefresh(std::move(refreshStatus));
    return checker;
}

std::unique_ptr<RblHealthMonitor> makeHealthMonitor(const DnsShared &dns, QObject *parent)
{
    return std::make_unique<RblHealthMonitor>(dns, parent);
}

void rescanSystemServers(const DnsShared &dns, const AppPaths &paths, const QString &resolvConf)
{
    dns.servers.scanSystemServers(resolvConf, paths.dbFile(QStringLiteral("WinDNS.db")));
}

void expireCache(const DnsShared &dns)
{
    // The limit is read at each call, so a changed DNSCacheTTL counts from the next expiry on.
    dns.cache.expire(dns.settings.DNSCacheTTL);
}

void writeCacheAtExit(const DnsShared &dns)
{
    // With the cache switched off, this call leaves the file as it is.
    if (dns.settings.DNSCacheUse)
        dns.cache.save();
}

} // namespace DnsRuntime
