#pragma once
// One DNS question for the RBL checks, with the cache and the zone's reply-time
// statistics. Outcome Answer: A listed (with its listing text), NS or SOA
// served; ErrorReply: the server replied with an error (A: not listed; NS, SOA:
// zone not served); NoReply; Offline: the machine went offline.
#include "DnsClient.h"

#include <QByteArray>

class DNSCacheClass;
class ZoneStatistics;

struct DnsAskResult
{
    DnsOutcome outcome = DnsOutcome::NoReply;
    QByteArray text; // listing text of a listed A name
};

// cache: null when the cache is not used. statistics: may be null.
DnsAskResult askDns(DnsClient &client, const QByteArray &server, const QByteArray &name,
                    DnsType type, ZoneStatistics *statistics, DNSCacheClass *cache);
