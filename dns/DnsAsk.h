// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One DNS question for the RBL checks, with the cache and the zone's reply-time
// statistics. Outcome Answer: A listed (with its listing text), NS or SOA
// served; ErrorReply: the server replied with an error, or for A without an A
// record (A: not listed; NS, SOA: zone not served); NoReply: no usable answer
// (none in time, one that does not parse, an A record that is no listing);
// Offline: the machine went offline.
#include "DnsClient.h"

#include <QByteArray>

#include <functional>

class DnsChannel;
class DNSCacheClass;
class ZoneStatistics;
struct ProcessState;

struct DnsAskResult
{
    DnsOutcome outcome = DnsOutcome::NoReply;
    QByteArray text; // listing text of a listed A name
    // With NoReply: the A record that made the answer no listing (outside
    // 127.0.0.0/8, or a "query refused" code); empty for a missing reply.
    QByteArray badCode;
};

// Why an A record is no listing (RFC 5782 section 2.3: listings are in
// 127.0.0.0/8; 127.255.255.252-255 are the codes public resolvers get when a
// list refuses them); null when it is one.
const char *notAListing(const QByteArray &address);
// The same in the chosen language, for log lines (empty for a listing).
QByteArray notAListingText(const QByteArray &address);

// cache: null when the cache is not used. statistics: may be null.
DnsAskResult askDns(DnsClient &client, const QByteArray &server, const QByteArray &name,
                    DnsType type, ZoneStatistics *statistics, DNSCacheClass *cache);

// The same without waiting: done is called from the channel's process(), or
// at once when the cache answers. The statistics must outlive the question;
// state (whose online flag a listing is checked against) too.
void askDnsLater(DnsChannel &channel, const ProcessState &state, const QByteArray &server,
                 const QByteArray &name, DnsType type, ZoneStatistics *statistics,
                 DNSCacheClass *cache, std::function<void(const DnsAskResult &)> done);
