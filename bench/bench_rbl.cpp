// SPDX-License-Identifier: GPL-3.0-or-later
// RBL lookups against a local Unbound: one address on seven zones with the
// cache off, against the ideal of ceil(7/5) A+TXT exchanges; one message with
// a silent zone among seven, without and with the per-message time budget and
// the zones' tests; the lookups of one message on a realistic Received chain
// when every relay is looked up and when only the provider's relay is; and
// the cost of a cache add with 100,000 entries in the cache.
#include "DNSCacheClass.h"
#include "DnsAsk.h"
#include "DnsChannel.h"
#include "DnsClient.h"
#include "DnsParts.h"
#include "DnsServers.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblChecker.h"
#include "RblHealth.h"
#include "ReceivedScanner.h"
#include "RelayChoice.h"
#include "UnboundFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// A UDP relay in front of Unbound that holds every datagram for a fixed time
// each way, as a network between the program and its DNS server would.
class DelayRelay
{
public:
    // Opens both sockets before starting the thread, since run() uses them from its first poll.
    // The delay is added once per datagram in each direction: with 1000 µs, a question and its
    // answer take at least 2 ms, and an A question followed by its TXT question at least 4 ms.
    DelayRelay(quint16 target, std::chrono::microseconds delay) : m_target(target), m_delay(delay)
    {
        m_front = bound(&m_port);
        // The back socket's port is needed by nobody here: the server answers to the address each
        // question came from, so only the front port is kept for server().
        quint16 unused = 0;
        m_back = bound(&unused);
        m_thread = std::thread([this] { run(); });
    }
    // The order matters: the flag ends the loop, the join waits until run() has returned, and only
    // then are the descriptors closed, so the thread never polls or sends on a closed one. The
    // flag is seen after at most one poll, 20 ms when nothing is held.
    ~DelayRelay()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_front);
        ::close(m_back);
    }
    QByteArray server() const { return "127.0.0.1:" + QByteArray::number(m_port); }

private:
    // One datagram waiting to be sent on. toServer picks the socket it leaves by, to is its
    // destination, and data already carries the rewritten DNS id.
    struct Held
    {
        std::chrono::steady_clock::time_point due;
        bool toServer;
        sockaddr_in to;
        QByteArray data;
    };
    // Binds a UDP socket to loopback with port 0, as the zeroed address leaves it, so the kernel
    // picks a free port. getsockname() then reads that port back, and it is returned through the
    // pointer in host byte order. The caller owns the descriptor.
    static int bound(quint16 *port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        *port = ntohs(a.sin_port);
        return fd;
    }
    // The thread's loop: send what is due, sleep until the next datagram is due or one arrives,
    // then take in at most one datagram from each socket and queue it. Questions come in on the
    // front socket and leave by the back one, answers the other way round. Only this thread
    // touches held and clients, so neither needs a lock.
    void run()
    {
        // Since every datagram is held equally long, the queue is in order of due time and looking
        // at its front is enough. A delay that varied between datagrams would need a sorted
        // container.
        std::deque<Held> held;
        // Relay's own DNS id -> asker and its id: askers may use equal ids.
        std::map<int, std::pair<sockaddr_in, int>> clients;
        int nextId = 0;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(m_target);
        while (!m_stop) {
            const auto now = std::chrono::steady_clock::now();
            while (!held.empty() && held.front().due <= now) {
                // A reference into the queue, so the pop has to come after the send.
                const Held &h = held.front();
                ::sendto(h.toServer ? m_back : m_front, h.data.constData(), size_t(h.data.size()),
                         0, reinterpret_cast<const sockaddr *>(&h.to), sizeof h.to);
                held.pop_front();
            }
            // The upper limit in milliseconds on an idle sleep, so that m_stop is looked at
            // regularly even without traffic.
            int wait = 20;
            if (!held.empty()) {
                // The cast drops fractions: with 0.7 ms left the wait is 0 and the loop polls
                // without sleeping until the datagram is due. Rounding up to 1 ms would add to the
                // delay being simulated. A due time already past gives a value that max() raises
                // to 0, because poll() takes a negative timeout as endless.
                wait = int(
                    std::chrono::duration_cast<std::chrono::milliseconds>(held.front().due - now)
                        .count());
            }
            // The order is relied on below: index 0 is the askers' side, index 1 the server's.
            pollfd p[2] = {{m_front, POLLIN, 0}, {m_back, POLLIN, 0}};
            if (::poll(p, 2, std::max(0, wait)) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                char buffer[1500];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(p[i].fd, buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr *>(&from), &len);
                // Covers a failed receive (-1) as well as a datagram too short to hold the two id
                // bytes that are read next.
                if (n < 2)
                    continue;
                // The DNS id is the first two bytes, high byte first: 0x12 0x34 gives 0x1234.
                // Without the casts to unsigned char, a byte from 0x80 up could be sign-extended
                // and spoil the id.
                const int id = (static_cast<unsigned char>(buffer[0]) << 8) |
                               static_cast<unsigned char>(buffer[1]);
                // The time is read anew, because now was taken before the poll and may be many
                // milliseconds old; a due time built on it would shorten the delay. The
                // destination starts as the server and is replaced below for an answer.
                Held h{std::chrono::steady_clock::now() + m_delay, i == 0, server,
                       QByteArray(buffer, int(n))};
                if (i == 0) {
                    // Ids run from 1 to 65535, then 0, and start again. A question that got no
                    // answer keeps its entry until its id comes round, when the assignment
                    // overwrites it.
                    nextId = (nextId + 1) & 0xFFFF;
                    clients[nextId] = {from, id};
                    h.data[0] = char(nextId >> 8);
                    h.data[1] = char(nextId & 0xFF);
                } else {
                    // The answer carries the relay's id, which leads back to the asker's address
                    // and original id. The asker matches answers by its own id, so that one has to
                    // be put back before the datagram goes out.
                    const auto it = clients.find(id);
                    if (it == clients.end())
                        continue;
                    h.to = it->second.first;
                    h.data[0] = char(it->second.second >> 8);
                    h.data[1] = char(it->second.second & 0xFF);
                    // One answer per question: a second one with the same id no longer finds an
                    // entry and is dropped.
                    clients.erase(it);
                }
                held.push_back(h);
            }
        }
    }

    quint16 m_target;
    // Held time for one direction; a round trip has it twice.
    std::chrono::microseconds m_delay;
    quint16 m_port = 0;
    int m_front = -1;
    int m_back = -1;
    // Set by the destructor's thread and read by run(), hence atomic.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty. With an
// even count it returns the upper of the two middle values: for 300 samples, index 150 of the
// sorted list.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times five things in each round and compares their medians: one exchange on a kept client, the
// same on a new client, one address on one zone, the address on all seven zones, and the zones'
// bare questions. Returns 1 as soon as a result is not the expected one, since timings of failed
// lookups would mean nothing.
int lookups(const QByteArray &server, const char *label)
{
    std::printf("-- %s\n", label);
    constexpr int kZones = 7;
    constexpr int kRounds = 300;
    DnsParts parts;
    parts.state.Online = true;
    parts.logs.setLimit(100);
    GlobalSettings &s = parts.settings;
    // With the cache on, rounds after the first could be answered without asking the server.
    s.DNSCacheUse = false;
    s.UseWinDNS = false;
    s.DNSTimeout = 2000;
    s.DNSRetries = 1;
    DnsServerLists &servers = parts.servers;
    servers.setUserServers({{server, true}});
    RBLServersClass &zones = parts.zones;
    QList<RBLServerInfo> list;
    for (int i = 1; i <= kZones; ++i) {
        RBLServerInfo z;
        z.name = "Zone" + QByteArray::number(i);
        z.server = "z" + QByteArray::number(i) + ".test";
        z.enabled = true;
        list.append(z);
    }
    zones.replace(list);

    // The measurements take turns within each round, so that a change in
    // the machine's pace (another process, a vCPU falling asleep) meets them
    // all alike instead of one phase.
    DnsClient client(2000, parts.state);
    // A zone list of its own with just the first zone, so that the one-zone and seven-zone
    // checkers otherwise work with the same parts.
    RBLServersClass single(parts.logs);
    single.replace({list.first()});
    RblChecker first(parts.shared(single));
    RblChecker checker(parts.shared());
    DnsChannel channel(2000);
    std::vector<double> exchange, fresh, oneZone, address, bare;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        const DnsAskResult r =
            askDns(client, server, "2.0.0.127.z1.test", DnsType::A, nullptr, nullptr);
        exchange.push_back(t.nsecsElapsed() / 1e6);
        if (r.outcome != DnsOutcome::Answer) {
            std::fprintf(stderr, "unexpected result %d\n", int(r.outcome));
            return 1;
        }
        // The inner block puts both the construction and the destruction of the client inside the
        // measured time.
        t.restart();
        {
            DnsClient own(2000, parts.state);
            askDns(own, server, "2.0.0.127.z1.test", DnsType::A, nullptr, nullptr);
        }
        fresh.push_back(t.nsecsElapsed() / 1e6);
        QByteArray lines;
        t.restart();
        first.lookUp("bench", "127.0.0.2", lines);
        oneZone.push_back(t.nsecsElapsed() / 1e6);
        // Emptied so that the count below sees only the listings of the seven-zone lookup.
        lines.clear();
        t.restart();
        checker.lookUp("bench", "127.0.0.2", lines);
        address.push_back(t.nsecsElapsed() / 1e6);
        if (lines.count("X-Spam-Mark: ") != kZones) {
            std::fprintf(stderr, "unexpected lines:\n%s\n", lines.constData());
            return 1;
        }
        // The same A and TXT questions of the seven zones on a bare channel,
        // all at once, without caching, logging or zone walking: what the
        // server itself needs to answer them.
        int left = kZones;
        t.restart();
        for (int z = 1; z <= kZones; ++z) {
            const QByteArray name = "2.0.0.127.z" + QByteArray::number(z) + ".test";
            // The TXT question is sent from the handler of the A answer, so each zone needs two
            // exchanges in sequence while the zones overlap. The name is captured by value because
            // the handler runs after this pass of the loop has ended; channel and left are
            // captured by reference and outlive the wait below.
            channel.send(
                server, name, DnsType::A, [&channel, &left, server, name](const DnsReply &) {
                    channel.send(server, name, DnsType::TXT, [&left](const DnsReply &) { --left; });
                });
        }
        while (left > 0)
            channel.process(50);
        bare.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("one A+TXT exchange on a new client (median): %.3f ms\n", median(fresh));
    std::printf("one address on one zone (one worker, median): %.3f ms\n", median(oneZone));
    const double one = median(exchange);
    // Integer division rounded up: with 7 zones and 5 slots, (7 + 5 - 1) / 5 is 2, so the ideal is
    // two exchanges one after the other.
    const double ideal = ((kZones + RblChecker::kSlots - 1) / RblChecker::kSlots) * one;
    const double got = median(address);
    const double served = median(bare);
    std::printf("one A+TXT exchange (median of %d): %.3f ms\n", kRounds, one);
    std::printf("one address on %d zones, cache off (median of %d): %.3f ms\n", kZones, kRounds,
                got);
    std::printf("ideal ceil(%d/%d) x exchange: %.3f ms; ratio %.2f (goal <= 1.5)\n", kZones,
                RblChecker::kSlots, ideal, got / ideal);
    std::printf("the %d zones' questions all at once on a bare channel: %.3f ms; ratio %.2f\n",
                kZones, served, got / served);
    return 0;
}

// One message whose relay is listed on six zones; the seventh zone's DNS
// server never answers.
int silentZone(const QByteArray &server)
{
    std::printf("-- one silent zone among seven\n");
    constexpr int kZones = 7;
    constexpr int kTimeoutMs = 2000;
    constexpr int kRetries = 3;
    constexpr int kBudgetSeconds = 2;
    UdpResponder silent(UdpResponder::Silent);
    DnsParts parts;
    parts.state.Online = true;
    parts.logs.setLimit(100);
    GlobalSettings &s = parts.settings;
    s.DNSCacheUse = false;
    s.UseWinDNS = false;
    s.DNSTimeout = kTimeoutMs;
    s.DNSRetries = kRetries;
    DnsServerLists &servers = parts.servers;
    // Both servers are in the list for every zone; the zones' excluded lists below decide which of
    // the two is asked.
    servers.setUserServers({{server, true}, {silent.server(), true}});
    QList<RBLServerInfo> list;
    for (int i = 1; i <= kZones; ++i) {
        RBLServerInfo z;
        z.name = "Zone" + QByteArray::number(i);
        z.server = "z" + QByteArray::number(i) + ".test";
        z.enabled = true;
        z.selectDns = true;
        // Zone 4 is asked only on the silent server, the others never there.
        z.excluded = {i == 4 ? server : silent.server()};
        list.append(z);
    }
    RBLServersClass &zones = parts.zones;
    zones.replace(list);
    ZoneHealthTable &health = parts.health;
    // Looks up one address with the settings as they stand at the call and returns the
    // milliseconds. The checker is built anew each time, so the three runs share only what is in
    // parts, such as the zones' health.
    auto message = [&](const char *label) {
        RblChecker checker(parts.shared());
        QByteArray lines;
        QElapsedTimer t;
        t.start();
        checker.lookUp("bench", "127.0.0.2", lines);
        const double ms = t.nsecsElapsed() / 1e6;
        std::printf("%s: %.1f ms, %lld of %d other zones' listings used%s\n", label, ms,
                    static_cast<long long>(lines.count("X-Spam-Mark: ")), kZones - 1,
                    lines.contains("X-ERROR-RBL: 127.0.0.2 on Zone4") ? ", silent zone failed"
                                                                      : "");
        return ms;
    };
    // The tests stay off for the first two runs, so that the budget alone makes the difference
    // between them.
    s.RBLHealthCheck = false;
    // In seconds, and far above what three tries of 2000 ms take, so the limit is not reached and
    // the run shows the cost of the silent zone without a budget.
    s.RBLTimeBudget = 600;
    const double before = message("before (no budget; DNSTimeout 2000 ms x 3 tries)");
    s.RBLTimeBudget = kBudgetSeconds;
    const double after = message("after (budget 2 s)");
    s.RBLHealthCheck = true;
    QElapsedTimer t;
    t.start();
    // Has to come before the third run, which relies on the suspension this leaves in the health
    // table. The table is asked by the zone's server name, z4.test, not by its display name.
    RblHealthCheck(zones, health)
        .run(RblChecker::environmentFromSettings(parts.shared()),
             RblHealthCheck::Scope::AllEnabled);
    std::printf("zone tests of the seven zones: %.1f ms, zone 4 %s\n", t.nsecsElapsed() / 1e6,
                health.isSuspended("z4.test") ? "suspended" : "NOT suspended");
    const double tested = message("after, silent zone suspended by its test");
    // The budget is in seconds and the measured times in milliseconds, hence the factor: 1900 ms
    // against 2 s gives 0.950.
    std::printf("ratios: after / before %.3f, after / budget %.3f (goal <= 1), "
                "suspended / before %.4f\n",
                after / before, after / (kBudgetSeconds * 1000.0), tested / before);
    return 0;
}

// A message from a home address, sent through a large mail service and
// received by the provider's MX, which passes it through its filter to the
// POP3 server: as most mail arrives today.
const QByteArray kChain =
    "Received: from filter.provider.example (filter.provider.example [10.20.1.7]) by "
    "pop.provider.example with LMTP id 2kHq; Sat, 19 Dec 2026 10:00:05 +0100\r\n"
    "Received: from mx1.provider.example (mx1.provider.example [81.2.69.160]) by "
    "filter.provider.example with ESMTP id 3F2A; Sat, 19 Dec 2026 10:00:04 +0100\r\n"
    "Received: from mail-ej1-f52.mail.example.com (mail-ej1-f52.mail.example.com "
    "[209.85.218.52]) by mx1.provider.example with ESMTPS id 9a; Sat, 19 Dec 2026 10:00:03 "
    "+0100\r\n"
    "Received: by mail-ej1-f52.mail.example.com with SMTP id a7so; Sat, 19 Dec 2026 01:00:02 "
    "-0800 (PST)\r\n"
    "Received: from [192.168.1.20] (host-85-10-2-3.home.isp.example.net [85.10.2.3]) by "
    "smtp.mail.example.com with ESMTPSA id 17; Sat, 19 Dec 2026 01:00:01 -0800 (PST)\r\n"
    "From: friend@mail.example.com\r\nSubject: hello\r\n\r\n";

int relayChoice(const QByteArray &server)
{
    std::printf("-- one message's lookups: every relay against the provider's relay\n");
    constexpr int kZones = 7;
    constexpr int kRounds = 100;
    DnsParts parts;
    parts.state.Online = true;
    parts.logs.setLimit(100);
    GlobalSettings &s = parts.settings;
    s.DNSCacheUse = false;
    s.UseWinDNS = false;
    s.DNSTimeout = 2000;
    s.DNSRetries = 1;
    DnsServerLists &servers = parts.servers;
    servers.setUserServers({{server, true}});
    QList<RBLServerInfo> list;
    for (int i = 1; i <= kZones; ++i) {
        RBLServerInfo z;
        z.name = "Zone" + QByteArray::number(i);
        z.server = "z" + QByteArray::number(i) + ".test";
        z.enabled = true;
        list.append(z);
    }
    RBLServersClass &zones = parts.zones;
    zones.replace(list);
    RblChecker checker(parts.shared());
    // What the processing stage asks in each mode, from the same chain.
    auto everyRelay = [] {
        // Splitting at the line feed leaves a carriage return at the end of each line, which
        // trimmed() removes. Every header line is scanned, and the addresses found are taken as
        // they come, without removing duplicates.
        QByteArrayList out;
        for (const QByteArray &line : kChain.split('\n')) {
            for (const RelayAddress &a : RelayAddresses(line.trimmed()))
                out.append(a.text);
        }
        return out;
    };
    auto providerRelay = [] {
        // When no relay can be chosen the list is empty and nothing is looked up, instead of an
        // empty address being passed to the checker.
        const RelayChoice c =
            ChooseProviderRelay(kChain, ProviderHosts::from("pop.provider.example", {}));
        return c.relay.isEmpty() ? QByteArrayList() : QByteArrayList{c.relay};
    };
    std::vector<double> before, after;
    qsizetype beforeLookups = 0, afterLookups = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Both modes run in every round, so a slower spell of the machine affects them alike.
        for (int mode = 0; mode < 2; ++mode) {
            QElapsedTimer t;
            t.start();
            // Choosing the addresses is inside the measured time, as it is part of the work per
            // message.
            const QByteArrayList relays = mode == 0 ? everyRelay() : providerRelay();
            // One clock for all the relays of a message, and a new one for each message, so that
            // time spent on one message is not counted against the next.
            RblMessageClock clock;
            QByteArray lines;
            for (const QByteArray &ip : relays)
                checker.lookUp("bench", ip, lines, clock);
            (mode == 0 ? before : after).push_back(t.nsecsElapsed() / 1e6);
            (mode == 0 ? beforeLookups : afterLookups) = relays.size();
        }
    }
    // The number of questions is worked out, not counted: addresses times zones, so 3 addresses
    // would give 21. The address counts are those of the last round, and the chain is the same in
    // every round.
    std::printf("every relay: %lld addresses looked up, %lld A questions on %d zones, %.3f ms "
                "(median of %d)\n",
                static_cast<long long>(beforeLookups),
                static_cast<long long>(beforeLookups * kZones), kZones, median(before), kRounds);
    // value(0) gives an empty array if no relay was chosen, so the line still prints. The
    // temporary lives until printf returns, which keeps the pointer valid.
    std::printf("the provider's relay (%s): %lld address, %lld A questions, %.3f ms\n",
                providerRelay().value(0).constData(), static_cast<long long>(afterLookups),
                static_cast<long long>(afterLookups * kZones), median(after));
    std::printf("ratios: lookups after / before %.2f, time after / before %.2f\n",
                double(afterLookups) / double(beforeLookups), median(after) / median(before));
    return 0;
}

// Writes a cache file, loads it and times single adds, then whole rewrites for comparison. It
// needs no DNS server. The temporary directory is declared before the cache, so it is removed only
// after the cache has been destroyed.
int cacheAdds()
{
    constexpr int kEntries = 100000;
    constexpr int kAdds = 1000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("DNSCache.db"));
    QByteArray data;
    const QDate today = QDate::currentDate();
    // The two leading numbers make every name different: entry 300 becomes 44.1.0.10.bl.zone.test.
    // Every third entry gets the long text and the others the short value, so the lines vary in
    // length.
    for (int i = 0; i < kEntries; ++i) {
        data += DNSCacheClass::formatLine(
            {QByteArray::number(i % 256) + "." + QByteArray::number(i / 256) + ".0.10.bl.zone.test",
             i % 3 ? QByteArray("1") : QByteArray("0Listed for spam, see example.test"), today});
    }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return 1;
    // QFile buffers its writes; closing it gets the last of them into the file before load() reads
    // it.
    f.close();
    Logs logs;
    DNSCacheClass cache(logs);
    QElapsedTimer t;
    t.start();
    cache.load(path);
    std::printf("load of %d entries: %.1f ms\n", cache.count(), t.nsecsElapsed() / 1e6);
    std::vector<double> adds;
    for (int i = 0; i < kAdds; ++i) {
        // These names end in 0.11 where the loaded ones have 0.10, so each add brings a new entry
        // and does not replace one.
        const QByteArray name =
            QByteArray::number(i % 256) + "." + QByteArray::number(i / 256) + ".0.11.bl.zone.test";
        // Each add has its own timer, so that a single slow one shows up in the maximum and is not
        // lost in the mean.
        QElapsedTimer a;
        a.start();
        cache.add(name, "0Listed", today);
        adds.push_back(a.nsecsElapsed() / 1e6);
    }
    double sum = 0;
    for (double v : adds)
        sum += v;
    std::printf("cache add with %d entries: mean %.3f ms, median %.3f ms, max %.3f ms "
                "(goal < 5 ms)\n",
                kEntries, sum / kAdds, median(adds), *std::max_element(adds.begin(), adds.end()));
    t.restart();
    constexpr int kRewrites = 20;
    for (int i = 0; i < kRewrites; ++i)
        cache.save();
    std::printf("whole-file rewrite of %d entries, for comparison: %.3f ms\n", cache.count(),
                t.nsecsElapsed() / 1e6 / kRewrites);
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    UnboundFixture dns;
    if (!UnboundFixture::isInstalled()) {
        std::fprintf(stderr, "unbound is not installed\n");
        return 1;
    }
    for (int i = 1; i <= 7; ++i) {
        const QByteArray z = "z" + QByteArray::number(i) + ".test";
        dns.addServedZone(z);
        dns.addLocalData("2.0.0.127." + z + ". A 127.0.0.2");
        dns.addLocalData("2.0.0.127." + z + ". TXT \"Listed on " + z + "\"");
    }
    QString error;
    if (!dns.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    int r = lookups(dns.server(), "local Unbound on loopback");
    if (!r) {
        // The relay lives only in this block, so its thread and sockets are gone before the later
        // measurements start. The same lookups then show how the ratios hold when waiting for the
        // network outweighs the computing.
        DelayRelay relay(dns.port(), std::chrono::microseconds(1000));
        r = lookups(relay.server(), "through a relay adding 1 ms each way");
    }
    if (!r)
        r = silentZone(dns.server());
    if (!r)
        r = relayChoice(dns.server());
    // The first failure skips the remaining measurements and becomes the exit code.
    return r ? r : cacheAdds();
}
