// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the RBL zones still work, tested as RFC 5782 section 5 describes: a
// working list lists 127.0.0.2 and does not list 127.0.0.1 (a domain list:
// "test" and not "invalid"). A zone that lists everything, answers with codes
// that are no listings or does not answer is suspended: lookups pass it over until a later test
// finds it working again. RBLServers.db is never changed for it.
#include "RBLDNSThreadClass.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

struct ZoneHealthState
{
    bool suspended = false;
    QByteArray reason; // why it is suspended
};

// The tested state of every zone, by its DNS domain (letter case ignored);
// shared by the lookups, the tests and the statistics.
class ZoneHealthTable
{
public:
    ZoneHealthState state(const QByteArray &server) const;
    bool isSuspended(const QByteArray &server) const { return state(server).suspended; }
    // Whether the state differs from the one before.
    bool set(const QByteArray &server, const ZoneHealthState &state);
    void clear();

private:
    mutable QMutex m_mutex;
    std::map<QByteArray, ZoneHealthState> m_states;
};

struct ZoneTestResult
{
    QByteArray name;
    QByteArray server;
    bool healthy = false;
    QByteArray reason;
};

class RblHealthCheck
{
public:
    enum class Scope
    {
        AllEnabled,
        SuspendedOnly
    };
    // The slots of a test round, as many as a message's lookup uses.
    static constexpr int kSlots = 5;

    RblHealthCheck(RBLServersClass &zones, ZoneHealthTable &health);

    // Tests the zones through the servers, cache and options of env, updates
    // the table and writes one RBL log line per change. Runs on the calling
    // thread until every zone is tested, the machine goes offline or *stop is
    // set; zones left untested keep their state.
    QList<ZoneTestResult> run(const RblWorkerEnvironment &env, Scope scope,
                              const std::atomic<bool> *stop = nullptr);

    // The verdict from the answers on 127.0.0.2 and 127.0.0.1 (or "test" and "invalid").
    static ZoneTestResult verdict(const RBLDNSThreadClass &listed,
                                  const RBLDNSThreadClass &unlisted);

private:
    using Workers = std::vector<std::unique_ptr<RBLDNSThreadClass>>;
    // run()'s steps: the zones to test, their questions asked kSlots at a
    // time until all are answered (or offline, or stopped), the answered
    // pairs judged and each change of state written to the table and the log.
    QList<RBLServerInfo> zonesToTest(Scope scope) const;
    static void askAll(const QList<RBLServerInfo> &todo, const RblWorkerEnvironment &own,
                       DnsChannel &channel, Workers &workers, const std::atomic<bool> *stop);
    // The question on z's listed (127.0.0.2, "test") or unlisted entry.
    static std::unique_ptr<RBLDNSThreadClass> question(const RBLServerInfo &z, bool listed,
                                                       int index, const RblWorkerEnvironment &own,
                                                       DnsChannel &channel);
    QList<ZoneTestResult> judgeAnswered(const RblWorkerEnvironment &env, const Workers &workers);

    RBLServersClass &m_zones;
    ZoneHealthTable &m_health;
};
