// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One lookup worker: one address (or the pre-check) on one zone. It walks the
// DNS servers in order, checks that they serve the zone when the zone asks for
// it, and ends as listed, not listed or failed. It asks its questions on the
// channel of the lookup it belongs to and moves on as their answers arrive, so
// every zone of one address runs on the thread that drives that channel.
#include "RBLServersClass.h"

#include <QByteArray>
#include <QMutex>

#include <functional>
#include <map>
#include <memory>
#include <optional>
class DnsServerLists;
class DNSCacheClass;
class DnsChannel;
class Logs;
struct DnsAskResult;
struct ProcessState;

// Which DNS servers do not serve a zone ("SOA.zone.server" -> true), learnt
// once per run and shared by every worker.
class ZoneSupportCache
{
public:
    std::optional<bool> find(const QByteArray &key) const;
    void store(const QByteArray &key, bool notServed);
    void clear();
private:
    mutable QMutex m_mutex;
    std::map<QByteArray, bool> m_keys;
};

// Made by RblChecker::environmentFromSettings: every pointer is set.
struct RblWorkerEnvironment
{
    Logs *logs = nullptr;          // the RBL log
    ProcessState *state = nullptr; // the online flag, the questions in flight
    DnsServerLists *servers = nullptr;
    DNSCacheClass *cache = nullptr; // null: the cache is not used
    ZoneSupportCache *support = nullptr;
    bool useWinDns = true;
    bool useUserDns = true;
    int dnsOrder = 0;
    int timeoutMs = 5000;
    int retries = 5;
    bool debug = false;
    bool countStatistics = true; // the zone's reply times and failures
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

    // The zone is a copy, safe from list replacement. Nothing is asked before
    // start(); the channel must outlive the worker.
    RBLDNSThreadClass(QByteArray queryName, RBLServerInfo zone, int index, RblWorkerEnvironment env,
                      DnsChannel &channel);
    ~RBLDNSThreadClass();
    RBLDNSThreadClass(const RBLDNSThreadClass &) = delete;
    RBLDNSThreadClass &operator=(const RBLDNSThreadClass &) = delete;

    // Asks the first question; a cached answer may end the worker at once.
    void start();
    State state() const { return m_state; }
    // The listing text once the state is Listed.
    QByteArray text() const { return m_text; }
    // The last A record a server answered that is no listing (see notAListing).
    QByteArray badCode() const { return m_badCode; }
    const RBLServerInfo &zone() const { return m_zone; }
    int index() const { return m_index; }
    // Makes the worker give up before its next question.
    void stop() { m_stop = true; }

private:
    enum class Step
    {
        Soa,
        Ns,
        A
    };
    void nextServer();
    void advance();
    // Whether the current server's support of the zone for step is settled
    // (from the cache or the tries spent); asks otherwise.
    bool supportSettled(bool soa);
    void onSoa(const DnsAskResult &r);
    void onNs(const DnsAskResult &r);
    void onSupport(bool soa, const DnsAskResult &r);
    void onA(const DnsAskResult &r);
    void finish(State end);
    std::function<void(const DnsAskResult &)>
    callback(void (RBLDNSThreadClass::*handler)(const DnsAskResult &));
    int tries() const;
    QByteArray supportKey(bool soa) const;
    const QByteArray &server() const { return m_order[m_server]; }

    QByteArray m_queryName;
    RBLServerInfo m_zone;
    int m_index;
    RblWorkerEnvironment m_env;
    DnsChannel &m_channel;
    QByteArray m_text;
    QByteArray m_badCode;
    State m_state = State::Running;
    bool m_stop = false;
    QByteArrayList m_order;
    qsizetype m_server = -1;
    Step m_step = Step::Soa;
    int m_try = 0;
    // Answers that arrive for a worker already gone are dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
