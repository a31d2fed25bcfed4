#pragma once
// One lookup worker: one address (or the pre-check) on one zone, in a thread of
// its own with its own DNS client. It walks the DNS servers in order, checks
// that they serve the zone when the zone asks for it, and ends as listed, not
// listed or failed.
#include "RBLServersClass.h"

#include <QByteArray>
#include <QMutex>

#include <atomic>
#include <functional>
#include <map>
#include <thread>

class DnsServerLists;
class DNSCacheClass;

// Which DNS servers do not serve a zone ("SOA.zone.server" -> true), learnt
// once per run and shared by every worker.
class ZoneSupportCache
{
public:
    std::optional<bool> find(const QByteArray &key) const;
    void store(const QByteArray &key, bool notServed);
    void clear();
    static ZoneSupportCache &instance();

private:
    mutable QMutex m_mutex;
    std::map<QByteArray, bool> m_keys;
};

struct RblWorkerEnvironment
{
    DnsServerLists *servers = nullptr;
    DNSCacheClass *cache = nullptr; // null: the cache is not used
    ZoneSupportCache *support = nullptr;
    bool useWinDns = true;
    bool useUserDns = true;
    int dnsOrder = 0;
    int timeoutMs = 5000;
    int retries = 5;
    bool debug = false;
    std::function<void()> finished; // called from the worker thread at its end
};

class RBLDNSThreadClass
{
public:
    enum class State
    {
        Running,
        Listed,
        NotListed,
        Failed
    };

    // Starts at once; the zone is a copy, safe from list replacement.
    RBLDNSThreadClass(QByteArray queryName, RBLServerInfo zone, int index,
                      RblWorkerEnvironment env);
    // Waits for the thread to end.
    ~RBLDNSThreadClass();
    RBLDNSThreadClass(const RBLDNSThreadClass &) = delete;
    RBLDNSThreadClass &operator=(const RBLDNSThreadClass &) = delete;

    State state() const { return m_state.load(std::memory_order_acquire); }
    // The listing text once the state is Listed.
    QByteArray text() const { return m_text; }
    const RBLServerInfo &zone() const { return m_zone; }
    int index() const { return m_index; }
    // Makes the worker give up before its next question.
    void stop() { m_stop = true; }

private:
    void run();
    State check();
    // False when the server does not serve the zone; nullopt when offline.
    std::optional<bool> serves(class DnsClient &client, const QByteArray &server, bool soa);

    QByteArray m_queryName;
    RBLServerInfo m_zone;
    int m_index;
    RblWorkerEnvironment m_env;
    QByteArray m_text;
    std::atomic<State> m_state{State::Running};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
