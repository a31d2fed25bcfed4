// SPDX-License-Identifier: GPL-3.0-or-later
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
    // There is no default case, so a compiler can warn when a new outcome has no text here.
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

// No value means nothing is known yet; true means the server does not serve the zone, false that
// it does.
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

RBLDNSThreadClass::RBLDNSThreadClass(QByteArray queryName, RBLServerInfo zone, int index,
                                     RblWorkerEnvironment env, DnsChannel &channel)
    : m_queryName(std::move(queryName)), m_zone(std::move(zone)), m_index(index),
      m_env(std::move(env)), m_channel(channel)
{
    // Counts the worker for its whole life, idle or not; the destructor takes it back. A copy
    // would count down without having counted up, hence the deleted copy constructor.
    ++m_env.state->DnsQueriesInFlight;
}

RBLDNSThreadClass::~RBLDNSThreadClass()
{
    --m_env.state->DnsQueriesInFlight;
}

void RBLDNSThreadClass::start()
{
    QByteArrayList excluded;
    if (m_zone.selectDns)
        excluded = m_zone.excluded;
    // Taken once per worker, so a rescan during the lookup cannot shift the servers under
    // m_server.
    m_order = m_env.servers->order(
        DnsOrderSettings{m_env.useWinDns, m_env.useUserDns, m_env.dnsOrder}, excluded);
    nextServer();
}

int RBLDNSThreadClass::tries() const
{
    // At least one try, even when the setting is 0 or less; otherwise servers would be given up
    // unasked.
    return std::max(1, m_env.retries);
}

QByteArray RBLDNSThreadClass::supportKey(bool soa) const
{
    return (soa ? "SOA." : "NS.") + m_zone.server + '.' + server();
}

std::function<void(const DnsAskResult &)>
RBLDNSThreadClass::callback(void (RBLDNSThreadClass::*handler)(const DnsAskResult &))
{
    // The worker holds the one lasting reference to m_alive, so lock() fails once it is destroyed
    // and this is not touched. The worker must be destroyed on the thread that runs these
    // callbacks.
    return [this, handler, alive = std::weak_ptr<bool>(m_alive)](const DnsAskResult &r) {
        if (alive.lock())
            (this->*handler)(r);
    };
}

void RBLDNSThreadClass::finish(State end)
{
    m_state = end;
}

void RBLDNSThreadClass::nextServer()
{
    // m_server starts at -1, so the first call selects server 0.
    ++m_server;
    // server() indexes m_order without a check, so it may be used just while this range test
    // holds, not after the list has run out.
    if (m_server >= m_order.size() || !m_env.state->Online || m_stop) {
        finish(State::Failed);
        return;
    }
    m_step = Step::Soa;
    m_try = 0;
    advance();
}

// True lets advance() go on to the next step. On false the caller must return at once: a question
// is under way, or nextServer() has already moved or ended the worker.
bool RBLDNSThreadClass::supportSettled(bool soa)
{
    const QByteArray key = supportKey(soa);
    if (const auto notServed = m_env.support->find(key)) {
        if (*notServed)
            nextServer();
        return !*notServed;
    }
    const QByteArray kind = soa ? "SOA" : "NS";
    if (m_try == 0)
        m_env.logs->write(LogKind::RBL, TrOther("Check ") + kind + ' ' + m_zone.server +
                                            TrOther(" on ") + server());
    // With 2 tries, questions go out at m_try 0 and 1; the third pass lands here and stores the
    // verdict, which spares other workers the same questions.
    if (m_try >= tries()) {
        m_env.logs->write(LogKind::RBL,
                          kind + ": " + server() + TrOther(" does NOT support ") + m_zone.server);
        m_env.support->store(key, true);
        nextServer();
        return false;
    }
    ++m_try;
    // No statistics and no answer cache for this question; its result is kept in ZoneSupportCache.
    askDnsLater(m_channel, *m_env.state, server(), m_zone.server, soa ? DnsType::SOA : DnsType::NS,
                nullptr, nullptr,
                callback(soa ? &RBLDNSThreadClass::onSoa : &RBLDNSThreadClass::onNs));
    return false;
}

void RBLDNSThreadClass::advance()
{
    if (m_stop) {
        finish(State::Failed);
        return;
    }
    // Steps the zone does not ask for are passed in the same call. m_try goes back to 0 at each
    // change, so every step has its own tries.
    if (m_step == Step::Soa) {
        if (m_zone.soaCheck && !supportSettled(true))
            return;
        m_step = Step::Ns;
        m_try = 0;
    }
    if (m_step == Step::Ns) {
        if (m_zone.nsCheck && !supportSettled(false))
            return;
        m_step = Step::A;
        m_try = 0;
    }
    // Without a name there is no address to ask for: the support checks were the whole job.
    if (m_queryName.isEmpty()) {
        finish(State::NotListed);
        return;
    }
    if (m_try >= tries()) {
        nextServer();
        return;
    }
    // Counted before asking, since a cached answer may end the worker at once; nothing here may
    // follow the call.
    ++m_try;
    askDnsLater(m_channel, *m_env.state, server(), m_queryName, DnsType::A,
                m_env.countStatistics ? m_zone.statistics.get() : nullptr, m_env.cache,
                callback(&RBLDNSThreadClass::onA));
}

void RBLDNSThreadClass::onSoa(const DnsAskResult &r)
{
    onSupport(true, r);
}

void RBLDNSThreadClass::onNs(const DnsAskResult &r)
{
    onSupport(false, r);
}

void RBLDNSThreadClass::onSupport(bool soa, const DnsAskResult &r)
{
    // Nothing is stored when offline, or a lost connection would be remembered as a zone not
    // served.
    if (r.outcome == DnsOutcome::Offline) {
        finish(State::Failed);
        return;
    }
    if (r.outcome == DnsOutcome::Answer) {
        const QByteArray kind = soa ? "SOA" : "NS";
        m_env.logs->write(LogKind::RBL,
                          kind + ": " + server() + TrOther(kZoneServed) + m_zone.server);
        m_env.support->store(supportKey(soa), false);
        m_step = soa ? Step::Ns : Step::A;
        m_try = 0;
    }
    // After an answer the step has already moved on; after an error reply or none it is unchanged,
    // and the same question is asked again until its tries are spent.
    advance();
}

void RBLDNSThreadClass::onA(const DnsAskResult &r)
{
    if (m_env.debug) {
        m_env.logs->write(LogKind::RBL, "*** debug ***: " + server() + " --> " + m_queryName +
                                            outcomeText(r.outcome));
    }
    // An error reply settles the address as not listed, without asking further servers; just
    // NoReply goes on.
    switch (r.outcome) {
    case DnsOutcome::Answer:
        m_text = r.text;
        finish(State::Listed);
        return;
    case DnsOutcome::ErrorReply:
        finish(State::NotListed);
        return;
    case DnsOutcome::Offline:
        finish(State::Failed);
        return;
    case DnsOutcome::NoReply:
        break;
    }
    if (r.badCode.isEmpty()) {
        advance(); // the next try, then the next server
        return;
    }
    // Asking this server again gets the same code: the next server may do better.
    m_badCode = r.badCode;
    m_env.logs->write(LogKind::RBL,
                      FillPlaceholders(TrOther("RBL zone %1: %2 answered %3 for %4 (%5), "
                                               "not a listing"),
                                       {m_zone.name, server(), r.badCode, m_queryName,
                                        notAListingText(r.badCode)}));
    // If this was the last server, the worker ends as Failed and badCode() still holds the code.
    nextServer();
}
