#include "RblChecker.h"

#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "GlobalSettings.h"
#include "KeptTexts.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "Translation.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {
// How often the waiting processing thread looks at the online flag.
constexpr auto kWakeUp = std::chrono::milliseconds(50);

// Wakes the processing thread when a worker ends.
struct FinishSignal
{
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;

    void workerFinished()
    {
        {
            std::lock_guard lock(mutex);
            ++finished;
        }
        cv.notify_all();
    }
    // Until another worker has finished since the last call, or the wake-up
    // time has passed.
    void waitForNext(int &seen)
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, kWakeUp, [&] { return finished != seen; });
        seen = finished;
    }
};

// One address on every enabled zone: the worker slots, the next zone to start
// and what the finished workers found.
class ZoneWalk
{
public:
    // refresh: asks for the status display to be refreshed after a worker was
    // created or destroyed.
    ZoneWalk(const QByteArray &ip, const QByteArray &accountName, RblWorkerEnvironment env,
             std::function<void()> refresh)
        : m_ip(ip), m_prefix('<' + accountName + ">:"), m_env(std::move(env)),
          m_refresh(std::move(refresh))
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
    void addTotalRate(QByteArray &addedLines) const;

private:
    void addListed(QByteArray &addedLines, const RBLDNSThreadClass &w);
    void addFailed(QByteArray &addedLines, const RBLServerInfo &z);
    void refresh() const { m_refresh(); }

    const QByteArray m_ip;
    const QByteArray m_prefix;
    const RblWorkerEnvironment m_env;
    const std::function<void()> m_refresh;
    std::array<std::unique_ptr<RBLDNSThreadClass>, RblChecker::kSlots> m_slots;
    qsizetype m_next = 0;
    int m_totalRate = 0;
};

bool ZoneWalk::collectFinished(QByteArray &addedLines, bool &anyRunning)
{
    anyRunning = false;
    for (auto &w : m_slots) {
        if (!w)
            continue;
        const RBLDNSThreadClass::State end = w->state();
        if (end == RBLDNSThreadClass::State::Running) {
            anyRunning = true;
            continue;
        }
        if (end == RBLDNSThreadClass::State::Listed) {
            addListed(addedLines, *w);
        } else if (end == RBLDNSThreadClass::State::Failed) {
            if (!ProcessState::instance().Online)
                return false;
            addFailed(addedLines, w->zone());
        }
        w.reset();
        refresh();
    }
    return true;
}

void ZoneWalk::addListed(QByteArray &addedLines, const RBLDNSThreadClass &w)
{
    const RBLServerInfo &z = w.zone();
    addedLines += "X-RBL-IP: " + m_ip + "\r\nX-RBL-ZONE: " + z.name +
                  "\r\nX-RBL-TEXT: " + w.text() + "\r\nX-RBL-RATE: " + QByteArray::number(z.rate) +
                  "\r\n";
    if (!z.doNotMark)
        addedLines += "X-Spam-Mark: " + m_ip + " on " + z.name + "\r\n";
    m_totalRate += z.rate;
    Logs::instance().write(LogKind::RBL, m_prefix,
                           ">> " + m_ip + TrOther(" on ") + z.name + ": " + w.text());
}

void ZoneWalk::addFailed(QByteArray &addedLines, const RBLServerInfo &z)
{
    addedLines += "X-RBL-IP: " + m_ip + "\r\nX-RBL-ZONE: " + z.name +
                  "\r\nX-RBL-ERROR: " + kNoDnsResponse + "\r\n" + "X-ERROR-RBL: " + m_ip + " on " +
                  z.name + ": DNS error\r\n";
    Logs::instance().write(LogKind::RBL, m_prefix,
                           ">> " + m_ip + TrOther(" on ") + z.name + TrOther(": DNS error"));
}

bool ZoneWalk::startWorkers(const QList<RBLServerInfo> &zones)
{
    bool started = false;
    for (auto &w : m_slots) {
        if (w)
            continue;
        while (m_next < zones.size() && !zones[m_next].enabled)
            ++m_next;
        if (m_next >= zones.size())
            break;
        const RBLServerInfo &z = zones[m_next];
        w = std::make_unique<RBLDNSThreadClass>(RBLServersClass::queryName(m_ip, z.server), z,
                                                int(m_next), m_env);
        ++m_next;
        started = true;
        refresh();
    }
    return started;
}

bool ZoneWalk::stopAll()
{
    for (auto &w : m_slots) {
        if (w)
            w->stop();
    }
    for (auto &w : m_slots)
        w.reset();
    refresh();
    return false;
}

void ZoneWalk::addTotalRate(QByteArray &addedLines) const
{
    if (m_totalRate != 0)
        addedLines += "X-RBL-TOTAL_RATE: " + QByteArray::number(m_totalRate) + "\r\n";
}
} // namespace

RblChecker::RblChecker()
    : RblChecker(RBLServersClass::instance(), DnsServerLists::instance(), DNSCacheClass::instance(),
                 ZoneSupportCache::instance())
{
}

RblChecker::RblChecker(RBLServersClass &zones, DnsServerLists &servers, DNSCacheClass &cache,
                       ZoneSupportCache &support)
    : m_zones(zones), m_servers(servers), m_cache(cache), m_support(support)
{
    settingsChanged();
}

void RblChecker::settingsChanged()
{
    const GlobalSettings &g = GlobalSettings::instance();
    DnsSettings s;
    s.cacheUse = g.DNSCacheUse;
    s.useWinDns = g.UseWinDNS;
    s.useUserDns = g.UseUserDNS;
    s.dnsOrder = g.DNSOrder;
    s.timeoutMs = g.DNSTimeout;
    s.retries = g.DNSRetries;
    s.debug = g.DebugMode;
    std::lock_guard lock(m_settingsMutex);
    m_settings = s;
}

RblChecker::DnsSettings RblChecker::dnsSettings() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

RblWorkerEnvironment RblChecker::workerEnvironment(std::function<void()> finished) const
{
    const DnsSettings s = dnsSettings();
    RblWorkerEnvironment env;
    env.servers = &m_servers;
    env.cache = s.cacheUse ? &m_cache : nullptr;
    env.support = &m_support;
    env.useWinDns = s.useWinDns;
    env.useUserDns = s.useUserDns;
    env.dnsOrder = s.dnsOrder;
    env.timeoutMs = s.timeoutMs;
    env.retries = s.retries;
    env.debug = s.debug;
    env.finished = std::move(finished);
    return env;
}

QList<RBLServerInfo> RblChecker::currentZones() const
{
    // The main thread replaces the list as a whole; never start in the middle.
    while (m_zones.beingReplaced())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return m_zones.zones();
}

bool RblChecker::lookUp(const QByteArray &accountName, const QByteArray &ip, QByteArray &addedLines)
{
    auto signal = std::make_shared<FinishSignal>();
    ZoneWalk walk(ip, accountName, workerEnvironment([signal] { signal->workerFinished(); }),
                  [this] {
                      if (m_refresh)
                          m_refresh();
                  });
    const ProcessState &state = ProcessState::instance();
    std::optional<QList<RBLServerInfo>> zones;
    int seen = 0;
    for (;;) {
        if (!state.Online)
            return walk.stopAll();
        bool anyRunning = false;
        if (!walk.collectFinished(addedLines, anyRunning))
            return walk.stopAll();
        if (!zones)
            zones = currentZones();
        const bool started = walk.startWorkers(*zones);
        if (!anyRunning && !started)
            break;
        signal->waitForNext(seen);
    }
    walk.addTotalRate(addedLines);
    return true;
}
