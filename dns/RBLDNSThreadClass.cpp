#include "RBLDNSThreadClass.h"

#include "DnsAsk.h"
#include "DnsClient.h"
#include "DnsServers.h"
#include "KeptTexts.h"
#include "Logs.h"
#include "ProcessState.h"
#include "Translation.h"

#include <algorithm>

namespace {
// The debug log's word for how a question ended.
const char *outcomeText(DnsOutcome outcome)
{
    switch (outcome) {
    case DnsOutcome::Answer:
        return " found";
    case DnsOutcome::ErrorReply:
        return " not found";
    case DnsOutcome::NoReply:
        return " - DNS error";
    case DnsOutcome::Offline:
        return kAskOffline;
    }
    return "";
}
} // namespace

std::optional<bool> ZoneSupportCache::find(const QByteArray &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_keys.find(key);
    if (it == m_keys.end())
        return std::nullopt;
    return it->second;
}

void ZoneSupportCache::store(const QByteArray &key, bool notServed)
{
    QMutexLocker lock(&m_mutex);
    m_keys[key] = notServed;
}

void ZoneSupportCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_keys.clear();
}

ZoneSupportCache &ZoneSupportCache::instance()
{
    static ZoneSupportCache cache;
    return cache;
}

RBLDNSThreadClass::RBLDNSThreadClass(QByteArray queryName, RBLServerInfo zone, int index,
                                     RblWorkerEnvironment env)
    : m_queryName(std::move(queryName)), m_zone(std::move(zone)), m_index(index),
      m_env(std::move(env))
{
    ++ProcessState::instance().DnsQueriesInFlight;
    m_thread = std::thread([this] { run(); });
}

RBLDNSThreadClass::~RBLDNSThreadClass()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    --ProcessState::instance().DnsQueriesInFlight;
}

void RBLDNSThreadClass::run()
{
    const State end = check();
    m_state.store(end, std::memory_order_release);
    if (m_env.finished)
        m_env.finished();
}

std::optional<bool> RBLDNSThreadClass::serves(DnsClient &client, const QByteArray &server, bool soa)
{
    const QByteArray kind = soa ? "SOA" : "NS";
    const QByteArray key = kind + '.' + m_zone.server + '.' + server;
    if (const auto notServed = m_env.support->find(key))
        return !*notServed;
    Logs &logs = Logs::instance();
    logs.write(LogKind::RBL,
               TrOther("Check ") + kind + ' ' + m_zone.server + TrOther(" on ") + server);
    bool served = false;
    for (int i = 0; i < std::max(1, m_env.retries) && !served; ++i) {
        if (m_stop)
            return std::nullopt;
        const DnsAskResult r = askDns(client, server, m_zone.server,
                                      soa ? DnsType::SOA : DnsType::NS, nullptr, nullptr);
        if (r.outcome == DnsOutcome::Offline)
            return std::nullopt;
        served = r.outcome == DnsOutcome::Answer;
    }
    logs.write(LogKind::RBL, kind + ": " + server +
                                 (served ? TrOther(kZoneServed) : TrOther(" does NOT support ")) +
                                 m_zone.server);
    m_env.support->store(key, !served);
    return served;
}

RBLDNSThreadClass::State RBLDNSThreadClass::check()
{
    QByteArrayList excluded;
    if (m_zone.selectDns)
        excluded = m_zone.excluded;
    const QByteArrayList order = m_env.servers->order(
        DnsOrderSettings{m_env.useWinDns, m_env.useUserDns, m_env.dnsOrder}, excluded);
    ProcessState &state = ProcessState::instance();
    DnsClient client(m_env.timeoutMs);
    for (const QByteArray &server : order) {
        if (!state.Online || m_stop)
            return State::Failed;
        bool usable = true;
        for (const bool soa : {true, false}) {
            if (!usable || !(soa ? m_zone.soaCheck : m_zone.nsCheck))
                continue;
            const auto served = serves(client, server, soa);
            if (!served)
                return State::Failed;
            usable = *served;
        }
        if (!usable)
            continue;
        if (m_queryName.isEmpty())
            return State::NotListed;
        for (int i = 0; i < std::max(1, m_env.retries); ++i) {
            if (m_stop)
                return State::Failed;
            const DnsAskResult r = askDns(client, server, m_queryName, DnsType::A,
                                          m_zone.statistics.get(), m_env.cache);
            if (m_env.debug) {
                Logs::instance().write(LogKind::RBL, "*** debug ***: " + server + " --> " +
                                                         m_queryName + outcomeText(r.outcome));
            }
            switch (r.outcome) {
            case DnsOutcome::Answer:
                m_text = r.text;
                return State::Listed;
            case DnsOutcome::ErrorReply:
                return State::NotListed;
            case DnsOutcome::Offline:
                return State::Failed;
            case DnsOutcome::NoReply:
                break; // the next try, then the next server
            }
        }
    }
    return State::Failed;
}
