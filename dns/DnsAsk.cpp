#include "DnsAsk.h"

#include "DNSCacheClass.h"
#include "ProcessState.h"
#include "RBLServersClass.h"

namespace {
// A listing found just as the machine went offline is not trusted.
DnsOutcome listedUnlessOffline()
{
    return ProcessState::instance().Online ? DnsOutcome::Answer : DnsOutcome::Offline;
}
} // namespace

DnsAskResult askDns(DnsClient &client, const QByteArray &server, const QByteArray &name,
                    DnsType type, ZoneStatistics *statistics, DNSCacheClass *cache)
{
    const bool isA = type == DnsType::A;
    if (isA && cache) {
        if (const auto answer = cache->lookup(name))
            return {answer->startsWith('0') ? DnsOutcome::Answer : DnsOutcome::ErrorReply,
                    answer->mid(1)};
    }
    const DnsReply reply = client.ask(server, name, type);
    if (reply.outcome == DnsOutcome::Offline)
        return {DnsOutcome::Offline, {}};
    if (reply.outcome == DnsOutcome::NoReply) {
        if (isA && statistics)
            statistics->addError();
        return {DnsOutcome::NoReply, {}};
    }
    if (!isA)
        return {reply.outcome, {}};
    if (statistics)
        statistics->addA(reply.elapsedMs);
    if (reply.outcome == DnsOutcome::ErrorReply) {
        if (cache)
            cache->add(name, "1");
        return {DnsOutcome::ErrorReply, {}};
    }
    const DnsReply txt = client.ask(server, name, DnsType::TXT);
    switch (txt.outcome) {
    case DnsOutcome::Offline:
        return {DnsOutcome::Offline, {}};
    case DnsOutcome::NoReply:
        if (statistics)
            statistics->addError();
        return {DnsOutcome::NoReply, {}};
    case DnsOutcome::ErrorReply:
        if (statistics)
            statistics->addTxt(txt.elapsedMs);
        if (cache)
            cache->add(name, "0");
        return {listedUnlessOffline(), {}};
    case DnsOutcome::Answer:
        break;
    }
    const QByteArray text = DnsClient::firstTxtText(txt.message);
    if (statistics)
        statistics->addTxt(txt.elapsedMs);
    if (cache)
        cache->add(name, "0" + text);
    return {listedUnlessOffline(), text};
}
