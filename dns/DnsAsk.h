#pragma once
// One DNS question for the RBL checks, with the cache and the zone's reply-time
// statistics. Result codes: 0 success (A: listed, with its listing text), 1 the
// server replied with an error (A: not listed; NS, SOA: zone not served), 2 no
// reply, 3 the machine went offline.
#include "DnsClient.h"

#include <QByteArray>

class DNSCacheClass;
class ZoneStatistics;

struct DnsAskResult
{
    int code = 2;
    QByteArray text; // listing text of a listed A name
};

// cache: null when the cache is not used. statistics: may be null.
DnsAskResult askDns(DnsClient &client, const QByteArray &server, const QByteArray &name,
                    DnsType type, ZoneStatistics *statistics, DNSCacheClass *cache);
