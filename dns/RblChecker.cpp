#include "RblChecker.h"

#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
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
};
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

bool RblChecker::lookUp(const QByteArray &accountName, const QByteArray &ip, QByteArray &addedLines)
{
    const DnsSettings s = dnsSettings();
    auto signal = std::make_shared<FinishSignal>();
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
    env.finished = [signal] {
        {
            std::lock_guard lock(signal->mutex);
            ++signal->finished;
        }
        signal->cv.notify_all();
    };

    const ProcessState &state = ProcessState::instance();
    Logs &logs = Logs::instance();
    const QByteArray prefix = '<' + accountName + ">:";
    std::array<std::unique_ptr<RBLDNSThreadClass>, kSlots> slots;
    auto refresh = [this] {
        if (m_refresh)
            m_refresh();
    };
    auto stopAll = [&] {
        for (auto &w : slots) {
            if (w)
                w->stop();
        }
        for (auto &w : slots)
            w.reset();
        refresh();
        return false;
    };

    QList<RBLServerInfo> zones;
    qsizetype next = 0;
    bool zonesTaken = false;
    int totalRate = 0;
    int seen = 0;
    for (;;) {
        if (!state.Online)
            return stopAll();
        bool anyRunning = false;
        for (auto &w : slots) {
            if (!w)
                continue;
            const RBLDNSThreadClass::State end = w->state();
            if (end == RBLDNSThreadClass::Running) {
                anyRunning = true;
                continue;
            }
            const RBLServerInfo &z = w->zone();
            if (end == RBLDNSThreadClass::Listed) {
                addedLines += "X-RBL-IP: " + ip + "\r\nX-RBL-ZONE: " + z.name +
                              "\r\nX-RBL-TEXT: " + w->text() +
                              "\r\nX-RBL-RATE: " + QByteArray::number(z.rate) + "\r\n";
                if (!z.doNotMark)
                    addedLines += "X-Spam-Mark: " + ip + " on " + z.name + "\r\n";
                totalRate += z.rate;
                logs.write(LogKind::RBL, prefix, ">> " + ip + " on " + z.name + ": " + w->text());
            } else if (end == RBLDNSThreadClass::Failed) {
                if (!state.Online)
                    return stopAll();
                addedLines += "X-RBL-IP: " + ip + "\r\nX-RBL-ZONE: " + z.name +
                              "\r\nX-RBL-ERROR: all DNS servers are no responce\r\n" +
                              "X-ERROR-RBL: " + ip + " on " + z.name + ": DNS error\r\n";
                logs.write(LogKind::RBL, prefix, ">> " + ip + " on " + z.name + ": DNS error");
            }
            w.reset();
            refresh();
        }
        if (!zonesTaken) {
            // The main thread replaces the list as a whole; never start in the middle.
            while (m_zones.beingReplaced())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            zones = m_zones.zones();
            zonesTaken = true;
        }
        bool started = false;
        for (auto &w : slots) {
            if (w)
                continue;
            while (next < zones.size() && !zones[next].enabled)
                ++next;
            if (next >= zones.size())
                break;
            const RBLServerInfo &z = zones[next];
            w = std::make_unique<RBLDNSThreadClass>(RBLServersClass::queryName(ip, z.server), z,
                                                    int(next), env);
            ++next;
            started = true;
            refresh();
        }
        if (!anyRunning && !started)
            break;
        std::unique_lock lock(signal->mutex);
        signal->cv.wait_for(lock, kWakeUp, [&] { return signal->finished != seen; });
        seen = signal->finished;
    }
    if (totalRate != 0)
        addedLines += "X-RBL-TOTAL_RATE: " + QByteArray::number(totalRate) + "\r\n";
    return true;
}
