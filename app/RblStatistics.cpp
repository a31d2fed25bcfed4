#include "RblStatistics.h"

#include "DNSCacheClass.h"
#include "GlobalSettings.h"
#include "RBLServersClass.h"

namespace RblStatistics {

QList<RblZoneFigures> enabledZones()
{
    const RBLServersClass &zones = RBLServersClass::instance();
    QList<RblZoneFigures> out;
    for (int i = 0; i < zones.count(); ++i) {
        const ZoneStatisticsRow row = zones.statistics(i);
        if (row.enabled)
            out.append({row.name, row.averageA, row.averageTxt, row.errors});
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
