// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The runtime's calls into the DNS and RBL part: what to load at start, the
// settings hooks of RBLServers.db, the lookup for the processing threads, the
// rescans of the system's DNS servers, the cache expiry and the write at exit.
#include "DnsShared.h"
#include "ProcessingStages.h"

#include <QString>

#include <functional>
#include <memory>

struct AppPaths;
struct SettingsHooks;
class QObject;
class RblHealthMonitor;

namespace DnsRuntime {

// UserDNS.db and DNSCache.db from the data folder, then a scan of the system's
// servers (with WinDNS.db).
// Every part of dns must outlive what is made or installed here.
void loadAtStart(const DnsShared &dns, const AppPaths &paths);
// RBLServers.db load (after the legacy move) and save with the settings.
void installSettingsHooks(const DnsShared &dns, SettingsHooks &hooks);
// The RBL stage for ProcessingThreads::setRblLookup; refreshStatus is called
// (from processing threads) whenever a lookup worker starts or ends.
std::shared_ptr<RblLookupInterface> makeRblLookup(const DnsShared &dns,
                                                  std::function<void()> refreshStatus);
// The zones' tests over dns's lists, cache and zones.
std::unique_ptr<RblHealthMonitor> makeHealthMonitor(const DnsShared &dns,
                                                    QObject *parent = nullptr);
// Rebuilds the system's DNS server list: at each mail check and online change.
void rescanSystemServers(const DnsShared &dns, const AppPaths &paths,
                         const QString &resolvConf = QStringLiteral("/etc/resolv.conf"));
// Drops the cache entries older than DNSCacheTTL days (startup step, and after
// every long offline-and-idle period).
void expireCache(const DnsShared &dns);
// Writes DNSCache.db when the cache is in use (at exit).
void writeCacheAtExit(const DnsShared &dns);

} // namespace DnsRuntime
