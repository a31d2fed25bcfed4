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

void loadAtStart(const AppPaths &paths)
{
    DnsServerLists::instance().loadUserServers(paths.dbFile(QStringLiteral("UserDNS.db")));
    DNSCacheClass::instance().load(paths.dbFile(QStringLiteral("DNSCache.db")));
    rescanSystemServers(paths);
}

void installSettingsHooks(SettingsHooks &hooks)
{
    hooks.loadRblServers = [](const QString &path) { RBLServersClass::instance().load(path); };
    hooks.saveRblServers = [](const QString &path) { RBLServersClass::instance().save(path); };
}

std::shared_ptr<RblLookupInterface> makeRblLookup(std::function<void()> refreshStatus)
{
    auto checker = std::make_shared<RblChecker>();
    checker->setStatusRefresh(std::move(refreshStatus));
    return checker;
}

std::unique_ptr<RblHealthMonitor> makeHealthMonitor(QObject *parent)
{
    return std::make_unique<RblHealthMonitor>(
        RBLServersClass::instance(), DnsServerLists::instance(), DNSCacheClass::instance(),
        ZoneSupportCache::instance(), ZoneHealthTable::instance(), parent);
}

void rescanSystemServers(const AppPaths &paths, const QString &resolvConf)
{
    DnsServerLists::instance().scanSystemServers(resolvConf,
                                                 paths.dbFile(QStringLiteral("WinDNS.db")));
}

void expireCache()
{
    DNSCacheClass::instance().expire(GlobalSettings::instance().DNSCacheTTL);
}

void writeCacheAtExit()
{
    if (GlobalSettings::instance().DNSCacheUse)
        DNSCacheClass::instance().save();
}

} // namespace DnsRuntime
