// SPDX-License-Identifier: GPL-3.0-or-later
#include "RblHealth.h"

#include "DnsAsk.h"
#include "DnsChannel.h"
#include "Logs.h"
#include "ProcessState.h"
#include "Translation.h"

#include <array>
#include <memory>

namespace {
// How often the test round looks at the online and stop flags.
constexpr int kWakeUpMs = 50;

QByteArray failure(const RBLDNSThreadClass &w)
{
    // Without a bad code the servers gave no usable reply at all; otherwise the code is shown
    // together with its explanation.
    if (w.badCode().isEmpty())
        return TrOther("no answer from any DNS server");
    return FillPlaceholders(TrOther("answers %1 (%2)"),
                            {w.badCode(), notAListingText(w.badCode())});
}
} // namespace

ZoneHealthState ZoneHealthTable::state(const QByteArray &server) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_states.find(server.toLower());
    // A domain without an entry gets the default state, not suspended, so zones that were never
    // tested are used.
    return it == m_states.end() ? ZoneHealthState{} : it->second;
}

bool ZoneHealthTable::set(const QByteArray &server, const ZoneHealthState &state)
{
    QMutexLocker lock(&m_mutex);
    // Creates a default entry for a new domain. A first test that passes therefore counts as no
    // change, while a first failure does.
    ZoneHealthState &slot = m_states[server.toLower()];
    const bool changed = slot.suspended != state.suspended || slot.reason != state.reason;
    slot = state;
    return changed;
}

void ZoneHealthTable::clear()
{
    QMutexLocker lock(&m_mutex);
    // Every zone then counts as not suspended until it is tested again.
    m_states.clear();
}

RblHealthCheck::RblHealthCheck(RBLServersClass &zones, ZoneHealthTable &health)
    : m_zones(zones), m_health(health)
{
}

// Both workers must have ended. The order of the checks decides which reason is given when several
// apply.
ZoneTestResult RblHealthCheck::verdict(const RBLDNSThreadClass &listed,
                                       const RBLDNSThreadClass &unlisted)
{
    using State = RBLDNSThreadClass::State;
    ZoneTestResult r;
    r.name = listed.zone().name;
    r.server = listed.zone().server;
    const bool domains = listed.zone().isDomainList();
    // Comes first because a zone that lists everything also lists the entry it should, and would
    // pass if only that one were looked at.
    if (unlisted.state() == State::Listed)
        r.reason = domains ? TrOther("lists \"invalid\", so it would list every domain")
                           : TrOther("lists 127.0.0.1, so it would list every address");
    else if (listed.state() == State::Failed)
        r.reason = failure(listed);
    else if (unlisted.state() == State::Failed)
        r.reason = failure(unlisted);
    else if (listed.state() != State::Listed)
        r.reason = domains ? TrOther("does not list \"test\"") : TrOther("does not list 127.0.0.2");
    // No reason means the expected entry is listed and the other question ended neither listed nor
    // failed.
    r.healthy = r.reason.isEmpty();
    return r;
}

QList<ZoneTestResult> RblHealthCheck::run(const RblWorkerEnvironment &env, Scope scope,
                                          const std::atomic<bool> *stop)
{
    const QList<RBLServerInfo> todo = zonesToTest(scope);
    // A copy, so that the caller's environment keeps its own statistics setting.
    RblWorkerEnvironment own = env;
    own.countStatistics = false; // the zones' figures are about the mail's lookups
    DnsChannel channel(own.timeoutMs);
    // Two questions per zone, one slot each: 127.0.0.2 at 2 n, 127.0.0.1 at 2 n + 1.
    Workers workers(size_t(todo.size()) * 2);
    askAll(todo, own, channel, workers, stop);
    // Judged before the workers are cleared, since the verdicts read their states. After an early
    // stop some entries are null or still running.
    const QList<ZoneTestResult> results = judgeAnswered(env, workers);
    channel.cancelAll();
    workers.clear();
    return results;
}

QList<RBLServerInfo> RblHealthCheck::zonesToTest(Scope scope) const
{
    // Each DNS domain once, in list order.
    QList<RBLServerInfo> todo;
    QByteArrayList seen;
    for (const RBLServerInfo &z : m_zones.zones()) {
        // The same lower-case form as the health table's keys, so one test covers every entry with
        // this domain.
        const QByteArray key = z.server.toLower();
        if (!z.enabled || seen.contains(key))
            continue;
        if (scope == Scope::SuspendedOnly && !m_health.isSuspended(z.server))
            continue;
        // Noted only once the zone is chosen, so a disabled entry does not hide a later enabled
        // one with the same domain.
        seen.append(key);
        todo.append(z);
    }
    return todo;
}

void RblHealthCheck::askAll(const QList<RBLServerInfo> &todo, const RblWorkerEnvironment &own,
                            DnsChannel &channel, Workers &workers, const std::atomic<bool> *stop)
{
    std::array<int, kSlots> slots;
    // A slot holds an index into workers, or -1 when free.
    slots.fill(-1);
    size_t next = 0;
    const ProcessState &state = *own.state;
    for (;;) {
        // Leaves questions unasked or running; judgeAnswered() skips the pairs this concerns.
        if (!state.Online || (stop && *stop))
            break;
        bool busy = false;
        for (int &s : slots) {
            // Frees only the slot. The ended worker stays in workers, where its answer is needed
            // for the verdict.
            if (s >= 0 && workers[size_t(s)]->state() != RBLDNSThreadClass::State::Running)
                s = -1;
            if (s < 0 && next < workers.size()) {
                // Two questions belong to each zone: next 6 and 7 both give zone 3, the even one
                // asking for the listed entry and the odd one for the unlisted.
                const RBLServerInfo &z = todo[qsizetype(next / 2)];
                workers[next] = question(z, next % 2 == 0, int(next / 2), own, channel);
                s = int(next++);
                workers[size_t(s)]->start();
            }
            busy = busy || s >= 0;
        }
        // A free slot is filled as long as questions remain, so no busy slot means that all have
        // been asked and answered.
        if (!busy)
            break;
        channel.process(kWakeUpMs);
    }
}

std::unique_ptr<RBLDNSThreadClass> RblHealthCheck::question(const RBLServerInfo &z, bool listed,
                                                            int index,
                                                            const RblWorkerEnvironment &own,
                                                            DnsChannel &channel)
{
    // Domain lists list "test" and never "invalid" (RFC 5782 section 5).
    const QByteArray name =
        z.isDomainList() ? RBLServersClass::domainQueryName(listed ? "test" : "invalid", z.server)
                         : RBLServersClass::queryName(listed ? "127.0.0.2" : "127.0.0.1", z.server);
    // The index is the zone's position in the round's own list, not in the configured one.
    return std::make_unique<RBLDNSThreadClass>(name, z, index, own, channel);
}

QList<ZoneTestResult> RblHealthCheck::judgeAnswered(const RblWorkerEnvironment &env,
                                                    const Workers &workers)
{
    QList<ZoneTestResult> results;
    // Steps through the pairs. With i + 1 on the left, an empty vector ends the loop at once
    // without an unsigned underflow.
    for (size_t i = 0; i + 1 < workers.size(); i += 2) {
        const auto &listed = workers[i];
        const auto &unlisted = workers[i + 1];
        // A null entry was never started. One answer alone gives no verdict, so the zone's earlier
        // state is kept.
        if (!listed || !unlisted || listed->state() == RBLDNSThreadClass::State::Running ||
            unlisted->state() == RBLDNSThreadClass::State::Running)
            continue; // untested: offline or stopped
        const ZoneTestResult r = verdict(*listed, *unlisted);
        results.append(r);
        // The result is returned in any case, but a line is logged only for a change. A zone that
        // stays suspended for a different reason counts as changed and is logged again.
        if (!m_health.set(r.server, {!r.healthy, r.reason}))
            continue;
        env.logs->write(
            LogKind::RBL,
            r.healthy
                ? FillPlaceholders(TrOther("RBL zone %1 (%2) passes its test again and is used"),
                                   {r.name, r.server})
                : FillPlaceholders(TrOther("RBL zone %1 (%2) suspended: %3"),
                                   {r.name, r.server, r.reason}));
    }
    return results;
}
