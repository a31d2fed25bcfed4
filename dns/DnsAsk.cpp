#include "DnsAsk.h"

#include "DNSCacheClass.h"
#include "ProcessState.h"
#include "RBLServersClass.h"

DnsAskResult askDns(DnsClient &client, const QByteArray &server, const QByteArray &name,
                    DnsType type, ZoneStatistics *statistics, DNSCacheClass *cache)
{
    const bool isA = type == DnsType::A;
    if (isA && cache) {
        if (const auto answer = cache->lookup(name))
            return {answer->startsWith('0') ? 0 : 1, answer->mid(1)};
    }
    const DnsReply reply = client.ask(server, name, type);
    if (reply.kind == DnsReply::Offline)
        return {3, {}};
    if (reply.kind == DnsReply::NoReply) {
        if (isA && statistics)
            statistics->addError();
        return {2, {}};
    }
    if (!isA)
        return {reply.kind == DnsReply::Answer ? 0 : 1, {}};
    if (statistics)
        statistics->addA(reply.elapsedMs);
    if (reply.kind == DnsReply::ErrorReply) {
        if (cache)
            cache->add(name, "1");
        return {1, {}};
    }
    const DnsReply txt = client.ask(server, name, DnsType::TXT);
    switch (txt.kind) {
    case DnsReply::Offline:
        return {3, {}};
    case DnsReply::NoReply:
        if (statistics)
            statistics->addError();
        return {2, {}};
    case DnsReply::ErrorReply:
        if (statistics)
            statistics->addTxt(txt.elapsedMs);
        if (cache)
            cache->add(name, "0");
        return {ProcessState::instance().Online ? 0 : 3, {}};
    case DnsReply::Answer:
        break;
    }
    const QByteArray text = DnsClient::firstTxtText(txt.message);
    if (statistics)
        statistics->addTxt(txt.elapsedMs);
    if (cache)
        cache->add(name, "0" + text);
    return {ProcessState::instance().Online ? 0 : 3, text};
}
