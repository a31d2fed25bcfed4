// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the log window shows of the RBL zones and the DNS cache: the windows
// read it here rather than reaching into the DNS part.
#include "DnsShared.h"

#include <QByteArray>
#include <QList>

#include <optional>

struct RblZoneFigures
{
    QByteArray name;
    // Milliseconds; -1 while there is no sample.
    double averageA = -1;
    double averageTxt = -1;
    qint64 errors = 0;
    // Why the zone's tests suspended it; empty while it is in use.
    QByteArray suspended;
};

struct DnsCacheFigures
{
    int records = 0;
    int hits = 0;
    int misses = 0;
};

namespace RblStatistics {

// The enabled zones of the list in use, in list order.
QList<RblZoneFigures> enabledZones(const DnsShared &dns);
// Every zone's sums, counts and failures back to 0.
void reset(const DnsShared &dns);
// Nothing while the DNS cache is not used (DNSCacheUse off).
std::optional<DnsCacheFigures> cache(const DnsShared &dns);

} // namespace RblStatistics
