// SPDX-License-Identifier: GPL-3.0-or-later
#include "RblStatistics.h"

#include "DNSCacheClass.h"
#include "GlobalSettings.h"
#include "RBLServersClass.h"
#include "RblHealth.h"

namespace RblStatistics {

// Gathers the figures of the RBL zones and the DNS cache from the shared DNS state into plain
// values, which the caller keeps without holding on to that state.
QList<RblZoneFigures> enabledZones(const DnsShared &dns)
{
    const RBLServersClass &zones = dns.zones;
    // With the tests off, suspensions left from before are not acted on.
    const bool tested = dns.settings.RBLHealthCheck;
    QList<RblZoneFigures> out;
    for (int i = 0; i < zones.count(); ++i) {
        const ZoneStatisticsRow row = zones.statistics(i);
        if (!row.enabled)
            continue;
        // Health is looked up by server, not by the name that is shown.
        const ZoneHealthState health = dns.health.state(row.server);
        out.append({row.name, row.averageA, row.averageTxt, row.errors,
                    tested && health.suspended ? health.reason : QByteArray()});
    }
    return out;
}

void reset(const DnsShared &dns)
{
    dns.zones.resetStatistics();
}

// No value and zeros differ: a cache in use that was never asked gives figures with 0 hits and 0
// misses.
std::optional<DnsCacheFigures> cache(const DnsShared &dns)
{
    if (!dns.settings.DNSCacheUse)
        return std::nullopt;
    const DNSCacheClass &c = dns.cache;
    return DnsCacheFigures{c.count(), c.hits(), c.misses()};
}

} // namespace RblStatistics
