// SPDX-License-Identifier: GPL-3.0-or-later
#include "RblChecker.h"

#include "DNSCacheClass.h"
#include "DnsChannel.h"
#include "DnsServers.h"
#include "GlobalSettings.h"
#include "KeptTexts.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblHealth.h"
#include "Translation.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {
// How often the waiting processing thread looks at the online flag.
constexpr int kWakeUpMs = 50;
using Clock = std::chrono::steady_clock;

// One address on every enabled zone: the worker slots, the next zone to start
// and what the finished workers found.
class ZoneWalk
{
public:
    // refresh: asks for the status display to be refreshed after a worker was
    // created or destroyed.
    ZoneWalk(const QByteArray &ip, RblChecker::Subject subject, const QByteArray &accountName,
             RblWorkerEnvironment env, DnsChannel &channel,
             std::function<bool(const RBLServerInfo &)> passOver, std::function<void()> refresh)
        : m_ip(ip), m_subject(subject), m_prefix('<' + accountName + ">:"), m_env(std::move(env)),
          m_channel(channel), m_passOver(std::move(passOver)), m_refresh(std::move(refresh))
    {
    }

    // Adds the lines of every worker that has ended and frees its slot. False
    // when a worker failed because the machine went offline: the walk must stop.
    bool collectFinished(QByteArray &addedLines, bool &anyRunning);
    // Starts workers on the next enabled zones while slots are free; whether
    // any was started.
    bool startWorkers(const QList<RBLServerInfo> &zones);
    // Stops and waits for every worker; the lookup's result when offline.
    bool stopAll();
    // The budget is spent: every zone not answered yet fails for this address.
    void giveUp(const QList<RBLServerInfo> &zones, QByteArray &addedLines, int budgetSeconds);
    // The line is left out when nothing was listed or the listing zones all have rate 0, and for
    // domain walks, which have no rates. Called once, after the walk has ended.
    void addTotalRate(QByteArray &addedLines) const;

private:
    void addListed(QByteArray &addedLines, const RBLDNSThreadClass &w);
    void addFailed(QByteArray &addedLines, const RBLServerInfo &z);
    void refresh() const { m_refresh(); }
    // Whether the zone is asked about this subject: address lists about
    // addresses (IPv6 ones only when they list them), domain lists about domains.
    bool asks(const RBLServerInfo &z) const;
    // The DNS name to ask zone z about this walk's subject, as a worker takes it.
    QByteArray queryName(const RBLServerInfo &z) const;

    const QByteArray m_ip; // or the domain
    const RblChecker::Subject m_subject;
    const QByteArray m_prefix;
    // The walk's own copy, so a later settingsChanged() does not alter a walk that is under way.
    const RblWorkerEnvironment m_env;
    DnsChannel &m_channel;
    const std::function<bool(const RBLServerInfo &)> m_passOver;
    const std::function<void()> m_refresh;
    // A null slot is free. An ended worker keeps its slot until collectFinished() has read its
    // result.
    std::array<std::unique_ptr<RBLDNSThreadClass>, RblChecker::kSlots> m_slots;
    // Index of the first zone not yet considered. It only moves forward, so a zone is started at
    // most once per walk, and startWorkers() and giveUp() must be given the same list each time.
    qsizetype m_next = 0;
    // Sum of the rates of the zones that listed the address. It is not capped: two listings with
    // rates 70 and 60 give 130.
    int m_totalRate = 0;
};

bool ZoneWalk::collectFinished(QByteArray &addedLines, bool &anyRunning)
{
    anyRunning = false;
    for (auto &w : m_slots) {
        if (!w)
            continue;
        // Read once, so that the branches below all judge the same value.
        const RBLDNSThreadClass::State end = w->state();
        if (end == RBLDNSThreadClass::State::Running) {
            anyRunning = true;
            continue;
        }
        if (end == RBLDNSThreadClass::State::Listed) {
            addListed(addedLines, *w);
        } else if (end == RBLDNSThreadClass::State::Failed) {
            // A failure while offline says nothing about the zone, so no DNS error is written for
            // it. The slot stays filled here; the caller must go on to stopAll(), which empties
            // it.
            if (!m_env.state->Online)
                return false;
            addFailed(addedLines, w->zone());
        }
        // Only now, as the lines above read the worker's zone and text. A worker that ended
        // neither listed nor failed adds no lines and just frees its slot.
        w.reset();
        refresh();
    }
    return true;
}

bool ZoneWalk::asks(const RBLServerInfo &z) const
{
    // The health table is asked when a zone's turn comes, so a zone suspended during the walk is
    // still passed over if it has not been started.
    if (!z.enabled || m_passOver(z))
        return false;
    switch (m_subject) {
    case RblChecker::Subject::Domain:
        return z.isDomainList();
    case RblChecker::Subject::Ipv6:
        return !z.isDomainList() && z.ipv6;
    case RblChecker::Subject::Ipv4:
        // IPv4 goes to every address list, whether or not the list also takes IPv6.
        break;
    }
    return !z.isDomainList();
}

QByteArray ZoneWalk::queryName(const RBLServerInfo &z) const
{
    return m_subject == RblChecker::Subject::Domain
               ? RBLServersClass::domainQueryName(m_ip, z.server)
               : RBLServersClass::queryName(m_ip, z.server);
}

void ZoneWalk::addListed(QByteArray &addedLines, const RBLDNSThreadClass &w)
{
    const RBLServerInfo &z = w.zone();
    // Domain listings have their own header names and no rate. The early return keeps them out of
    // m_totalRate.
    if (m_subject == RblChecker::Subject::Domain) {
        addedLines += "X-URIBL-DOMAIN: " + m_ip + "\r\nX-URIBL-ZONE: " + z.name +
                      "\r\nX-URIBL-TEXT: " + w.text() + "\r\n";
        if (!z.doNotMark)
            addedLines += "X-Spam-Mark: " + m_ip + " on " + z.name + "\r\n";
        m_env.logs->write(LogKind::RBL, m_prefix,
                          ">> " + m_ip + TrOther(" on ") + z.name + ": " + w.text());
        return;
    }
    addedLines += "X-RBL-IP: " + m_ip + "\r\nX-RBL-ZONE: " + z.name +
                  "\r\nX-RBL-TEXT: " + w.text() + "\r\nX-RBL-RATE: " + QByteArray::number(z.rate) +
                  "\r\n";
    // doNotMark holds back only the X-Spam-Mark line. The listing is still reported and its rate
    // still counts in the total.
    if (!z.doNotMark)
        addedLines += "X-Spam-Mark: " + m_ip + " on " + z.name + "\r\n";
    m_totalRate += z.rate;
    m_env.logs->write(LogKind::RBL, m_prefix,
                      ">> " + m_ip + TrOther(" on ") + z.name + ": " + w.text());
}

// Takes the zone and not a worker, because giveUp() also reports zones for which no worker was
// ever made.
void ZoneWalk::addFailed(QByteArray &addedLines, const RBLServerInfo &z)
{
    if (m_subject == RblChecker::Subject::Domain)
        addedLines += "X-URIBL-DOMAIN: " + m_ip + "\r\nX-URIBL-ZONE: " + z.name +
                      "\r\nX-URIBL-ERROR: " + kNoDnsResponse + "\r\n" + "X-ERROR-RBL: " + m_ip +
                      " on " + z.name + ": DNS error\r\n";
    else
        addedLines += "X-RBL-IP: " + m_ip + "\r\nX-RBL-ZONE: " + z.name +
                      "\r\nX-RBL-ERROR: " + kNoDnsResponse + "\r\n" + "X-ERROR-RBL: " + m_ip +
                      " on " + z.name + ": DNS error\r\n";
    m_env.logs->write(LogKind::RBL, m_prefix,
                      ">> " + m_ip + TrOther(" on ") + z.name + TrOther(": DNS error"));
}

bool ZoneWalk::startWorkers(const QList<RBLServerInfo> &zones)
{
    bool started = false;
    for (auto &w : m_slots) {
        if (w)
            continue;
        // Zones that do not apply are skipped without using up the slot: with zone 0 disabled, the
        // first free slot gets zone 1.
        while (m_next < zones.size() && !asks(zones[m_next]))
            ++m_next;
        if (m_next >= zones.size())
            break;
        const RBLServerInfo &z = zones[m_next];
        // The worker gets the zone's position in the list, so m_next may be advanced only after
        // this line.
        w = std::make_unique<RBLDNSThreadClass>(queryName(z), z, int(m_next), m_env, m_channel);
        ++m_next;
        started = true;
        refresh();
        w->start();
    }
    return started;
}

bool ZoneWalk::stopAll()
{
    // Every worker is told to stop before the first one is destroyed.
    for (auto &w : m_slots) {
        if (w)
            w->stop();
    }
    for (auto &w : m_slots)
        w.reset();
    refresh();
    // Always false, so that the caller can store it directly as its online flag.
    return false;
}

// Unanswered are the zones still in a slot and those from m_next on. Zones with a collected result
// have left their slot and lie before m_next, so none is reported twice.
void ZoneWalk::giveUp(const QList<RBLServerInfo> &zones, QByteArray &addedLines, int budgetSeconds)
{
    QByteArrayList names;
    for (auto &w : m_slots) {
        if (!w)
            continue;
        // Name and lines are taken before the reset, which destroys the worker that gives access
        // to the zone.
        names.append(w->zone().name);
        addFailed(addedLines, w->zone());
        w.reset();
        refresh();
    }
    // Advances m_next itself, so after this no zone is left to start.
    for (; m_next < zones.size(); ++m_next) {
        const RBLServerInfo &z = zones[m_next];
        if (!asks(z))
            continue;
        names.append(z.name);
        addFailed(addedLines, z);
    }
    // The time can run out just when the last answer has been collected; then nothing is
    // unanswered and no log line is written.
    if (names.isEmpty())
        return;
    m_env.logs->write(
        LogKind::RBL, m_prefix,
        ">> " + FillPlaceholders(TrOther("%1: the time for the message's RBL checks (%2 s) "
                                         "ran out; unanswered: %3"),
                                 {m_ip, QByteArray::number(budgetSeconds), names.join(", ")}));
}

void ZoneWalk::addTotalRate(QByteArray &addedLines) const
{
    if (m_totalRate != 0 && m_subject != RblChecker::Subject::Domain)
        addedLines += "X-RBL-TOTAL_RATE: " + QByteArray::number(m_totalRate) + "\r\n";
}
} // namespace

RblChecker::RblChecker(const DnsShared &dns) : m_dns(dns)
{
    // Fills m_settings before the first lookup can read it.
    settingsChanged();
}

// Defined here because the header only declares DnsChannel, and destroying the pool's unique_ptrs
// needs the complete type.
RblChecker::~RblChecker() = default;

RblWorkerEnvironment RblChecker::environmentFromSettings(const DnsShared &dns)
{
    const GlobalSettings &g = dns.settings;
    RblWorkerEnvironment env;
    env.logs = &dns.logs;
    env.state = &dns.state;
    env.servers = &dns.servers;
    // Null when the DNS cache is switched off in the settings.
    env.cache = g.DNSCacheUse ? &dns.cache : nullptr;
    env.support = &dns.support;
    env.useWinDns = g.UseWinDNS;
    env.useUserDns = g.UseUserDNS;
    env.dnsOrder = g.DNSOrder;
    env.timeoutMs = g.DNSTimeout;
    env.retries = g.DNSRetries;
    env.debug = g.DebugMode;
    return env;
}

void RblChecker::settingsChanged()
{
    Settings s;
    s.env = environmentFromSettings(m_dns);
    s.budgetSeconds = m_dns.settings.RBLTimeBudget;
    s.healthChecks = m_dns.settings.RBLHealthCheck;
    // The copy is built before locking, so a lookup asking for the settings waits only for the
    // assignment.
    std::lock_guard lock(m_settingsMutex);
    m_settings = s;
}

RblChecker::Settings RblChecker::settings() const
{
    std::lock_guard lock(m_settingsMutex);
    // Returns a copy. A lookup works with one copy to its end, so changed settings apply from the
    // next lookup on.
    return m_settings;
}

QList<RBLServerInfo> RblChecker::currentZones() const
{
    // The main thread replaces the list as a whole; never start in the middle.
    while (m_dns.zones.beingReplaced())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_dns.zones.zones();
}

std::unique_ptr<DnsChannel> RblChecker::takeChannel(int timeoutMs)
{
    {
        std::lock_guard lock(m_poolMutex);
        while (!m_pool.empty()) {
            std::unique_ptr<DnsChannel> c = std::move(m_pool.back());
            m_pool.pop_back();
            // The timeout belongs to the channel. One made with a different timeout is destroyed
            // here instead of being put back, so after a change of DNSTimeout the old channels
            // disappear as they are taken out.
            if (c->timeoutMs() == timeoutMs)
                return c;
        }
    }
    // No pooled channel fits. The new one is made outside the lock, so other lookups can use the
    // pool meanwhile.
    return std::make_unique<DnsChannel>(timeoutMs);
}

void RblChecker::giveBack(std::unique_ptr<DnsChannel> channel)
{
    // Before the channel enters the pool, since another thread may take it as soon as it is there
    // and must not inherit this lookup's questions.
    channel->cancelAll();
    std::lock_guard lock(m_poolMutex);
    m_pool.push_back(std::move(channel));
}

bool RblChecker::needsNetwork() const
{
    // Held in a local because begin() and end() must come from the same list. Suspended zones
    // count here as well; only the walk passes them over.
    const QList<RBLServerInfo> zones = currentZones();
    return std::any_of(zones.begin(), zones.end(),
                       [](const RBLServerInfo &z) { return z.enabled; });
}

bool RblChecker::listsIpv6() const
{
    const QList<RBLServerInfo> zones = currentZones();
    return std::any_of(zones.begin(), zones.end(), [](const RBLServerInfo &z) {
        // The same conditions as ZoneWalk::asks() has for IPv6, apart from suspension; the two
        // must be kept in step.
        return z.enabled && z.ipv6 && !z.isDomainList();
    });
}

bool RblChecker::listsDomains() const
{
    const QList<RBLServerInfo> zones = currentZones();
    return std::any_of(zones.begin(), zones.end(),
                       [](const RBLServerInfo &z) { return z.enabled && z.isDomainList(); });
}

bool RblChecker::lookUp(const QByteArray &accountName, const QByteArray &ip, QByteArray &addedLines,
                        RblMessageClock &message)
{
    return lookUpOne(accountName, ip, ip.contains(':') ? Subject::Ipv6 : Subject::Ipv4, addedLines,
                     message);
}

bool RblChecker::lookUpDomains(const QByteArray &accountName, const QByteArrayList &domains,
                               QByteArray &addedLines, RblMessageClock &message)
{
    if (!listsDomains())
        return true;
    // The domains are walked one after another on the same message clock, so they share one
    // budget. Going offline ends the loop; lines already added for earlier domains stay.
    for (const QByteArray &domain : domains) {
        if (!lookUpOne(accountName, domain, Subject::Domain, addedLines, message))
            return false;
    }
    return true;
}

// Returns false only when the machine is offline. Failed zones and a spent budget still give true,
// with the errors in addedLines.
bool RblChecker::lookUpOne(const QByteArray &accountName, const QByteArray &subject, Subject kind,
                           QByteArray &addedLines, RblMessageClock &message)
{
    const QByteArray &ip = subject;
    // Nothing to ask: offline or not, the message goes on unchanged.
    if (!needsNetwork())
        return true;
    const Settings s = settings();
    // Set by the message's first lookup and kept by later ones. With a budget of 10 s, a lookup
    // that begins 8 s after the first has 2 s left.
    if (!message.started)
        message.started = Clock::now();
    const Clock::time_point deadline = *message.started + std::chrono::seconds(s.budgetSeconds);
    std::unique_ptr<DnsChannel> channel = takeChannel(s.env.timeoutMs);
    ZoneHealthTable &health = m_dns.health;
    const bool healthChecks = s.healthChecks;
    ZoneWalk walk(
        ip, kind, accountName, s.env, *channel,
        [&health, healthChecks](const RBLServerInfo &z) {
            return healthChecks && health.isSuspended(z.server);
        },
        [this] {
            // The callback is optional, and calling an empty std::function would throw.
            if (m_refresh)
                m_refresh();
        });
    const ProcessState &state = m_dns.state;
    // Fetched once, in the first pass that finds the machine online, and then kept, because the
    // walk's m_next is an index into this very list.
    std::optional<QList<RBLServerInfo>> zones;
    bool online = true;
    for (;;) {
        if (!state.Online) {
            online = walk.stopAll();
            break;
        }
        bool anyRunning = false;
        if (!walk.collectFinished(addedLines, anyRunning)) {
            online = walk.stopAll();
            break;
        }
        if (!zones)
            zones = currentZones();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Checked after collecting, so answers that have already come in still count. The cast
        // cuts off fractions, so less than 1 ms left is treated as spent. If the budget was used
        // up by earlier lookups, the zones fail in the first pass without being asked.
        if (left.count() <= 0) {
            walk.giveUp(*zones, addedLines, s.budgetSeconds);
            break;
        }
        const bool started = walk.startWorkers(*zones);
        // Nothing was running and no zone was left to start, so the walk is complete and its slots
        // are empty.
        if (!anyRunning && !started)
            break;
        // Drives the workers' questions on this thread. The wait is cut to the time left: with 20
        // ms to go it is 20, not 50, so the deadline is not overrun by a whole wake-up.
        channel->process(int(std::min<qint64>(kWakeUpMs, left.count())));
    }
    // Each way out of the loop leaves the slots empty, so no worker still uses the channel when it
    // returns to the pool.
    giveBack(std::move(channel));
    // Offline, no total is written, as the walk is incomplete. Listing lines collected before that
    // remain in addedLines.
    if (!online)
        return false;
    walk.addTotalRate(addedLines);
    return true;
}
