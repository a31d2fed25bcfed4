// SPDX-License-Identifier: GPL-3.0-or-later
#include "RblStatistics.h"

#include "DNSCacheClass.h"
#include "GlobalSettings.h"
#include "RBLServersClass.h"
#include "RblHealth.h"

namespace RblStatistics {

QList<RblZoneFigures> enabledZones()
{
    const RBLServersClass &zones = RBLServersClass::instance();
    // With the tests off, suspensions left from before are not acted on.
    const bool tested = GlobalSettings::instance().RBLHealthCheck;
    QList<RblZoneFigures> out;
    for (int i = 0; i < zones.count(); ++i) {
        const ZoneStatisticsRow row = zones.statistics(i);
        if (!row.enabled)
            continue;
        const ZoneHealthState health = ZoneHealthTable::instance().state(row.server);
        out.append({row.name, row.averageA, row.averageTxt, row.errors,
                    tested && health.suspended ? health.reason : QByteArray()});
    }
    return out;
}

void reset()
{
    RBLServersClass::instance().resetStatistics();
}

std::optional<DnsCacheFigures> cache()
{
    if (!GlobalSettings::instance().DNSCacheUse)
        return std::nullopt;
    const DNSCacheClass &c = DNSCacheClass::instance();
    return DnsCacheFigures{c.count(), c.hits(), c.misses()};
}

} // namespace RblStatistics
