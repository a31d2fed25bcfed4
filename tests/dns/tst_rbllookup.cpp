// SPDX-License-Identifier: GPL-3.0-or-later
// RBL lookups against a private Unbound and two broken "servers": one that
// never answers and one that refuses every question.
#include "DNSCacheClass.h"
#include "DnsAsk.h"
#include "DnsClient.h"
#include "DnsParts.h"
#include "DnsServers.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblChecker.h"
#include "RblExpectations.h"
#include "UnboundFixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <thread>

namespace {
// Builds an enabled zone entry; the checks, kind, ipv6 and doNotMark flags keep the defaults of
// RBLServerInfo, and a test that needs them sets them before m_zones.replace(). With the default
// rate of 0 a listing adds nothing to the sum, so the result carries no X-RBL-TOTAL_RATE line.
RBLServerInfo zone(const QByteArray &name, const QByteArray &server, int rate = 0)
{
    RBLServerInfo z;
    z.name = name;
    z.server = server;
    z.enabled = true;
    z.rate = rate;
    return z;
}

QByteArray listedLines(const QByteArray &ip, const QByteArray &name, const QByteArray &text,
                       int rate, bool mark = true)
{
    QByteArray l = "X-RBL-IP: " + ip + "\r\nX-RBL-ZONE: " + name + "\r\nX-RBL-TEXT: " + text +
                   "\r\nX-RBL-RATE: " + QByteArray::number(rate) + "\r\n";
    if (mark)
        l += "X-Spam-Mark: " + ip + " on " + name + "\r\n";
    return l;
}

} // namespace

// The tests drive RblChecker through the parts in m_parts: they set zones, servers and settings
// there, run a lookup, then compare the returned lines, the log and the question counters. Unbound
// is started once for the whole class, while init() puts the changeable parts back before each
// test.
class TestRblLookup : public QObject
{
    Q_OBJECT
private:
    UnboundFixture m_dns;
    UdpResponder m_silent{UdpResponder::Silent};
    UdpResponder m_refuser{UdpResponder::Refuse};
    // Holds DNSCache.db for the whole run. It is declared before m_parts and so destroyed after
    // it, which keeps the folder in place as long as the cache object exists.
    QTemporaryDir m_dir;
    // Has to stand before the four references below. Members are initialised in the order of
    // declaration, and the references bind to objects inside this one.
    DnsParts m_parts;
    RBLServersClass &m_zones = m_parts.zones;
    DnsServerLists &m_servers = m_parts.servers;
    DNSCacheClass &m_cache = m_parts.cache;
    ZoneSupportCache &m_support = m_parts.support;

    // Runs one address lookup for the account "acc" with a new checker, so whatever carries over
    // between two calls lives in the shared parts and not in the checker. The return value of
    // lookUp() is dropped unless the caller passes ok.
    QByteArray look(const QByteArray &ip, bool *ok = nullptr)
    {
        RblChecker checker(m_parts.shared());
        QByteArray lines;
        const bool r = checker.lookUp("acc", ip, lines);
        if (ok)
            *ok = r;
        return lines;
    }
    // Puts the given servers in place of the earlier ones. Their order matters: the tests with a
    // broken server in front of Unbound rely on the first one being asked first.
    void useServers(const QByteArrayList &servers)
    {
        QList<DnsServerEntry> list;
        for (const QByteArray &s : servers)
            list.append({s, true});
        m_servers.setUserServers(list);
    }

private Q_SLOTS:
    // Runs once before the tests. The zone data is complete before Unbound starts, and the tests
    // only read it afterwards. A QSKIP at this point skips the tests of the whole class, not just
    // this function.
    void initTestCase()
    {
        if (!UnboundFixture::isInstalled())
            QSKIP("unbound is not installed (scripts/deps.sh test)");
        // z1.test to z7.test all list 127.0.0.2. A list is asked with the octets reversed in front
        // of the zone, so this address becomes 2.0.0.127.z1.test. The text names the zone, which
        // lets a test see whose answer it got.
        for (int i = 1; i <= 7; ++i) {
            const QByteArray z = "z" + QByteArray::number(i) + ".test";
            m_dns.addServedZone(z);
            m_dns.addLocalData("2.0.0.127." + z + ". A 127.0.0.2");
            m_dns.addLocalData("2.0.0.127." + z + ". TXT \"Listed on " + z + "\"");
        }
        m_dns.addServedZone("bl.zone.test");
        m_dns.addLocalData("7.2.0.192.bl.zone.test. A 127.0.0.2");
        m_dns.addLocalData("7.2.0.192.bl.zone.test. TXT \"Listed here\"");
        // This name gets an A record but no TXT record. It serves the cases where an address is
        // listed without a text and where a TXT question gets a reply without records.
        m_dns.addLocalData("9.2.0.192.bl.zone.test. A 127.0.0.4");
        // An address list with IPv6 entries (RFC 5782 section 2.4) and a
        // domain list with the test names of section 5.
        m_dns.addServedZone("v6.zone.test");
        // The name is 2a00:1450:4001::1a written out to 32 hex digits and reversed digit by digit:
        // the last group 001a gives a.1.0.0, the zero groups follow, and the first group 2a00 ends
        // it as 0.0.a.2.
        m_dns.addLocalData("a.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.0.4.0.5.4.1.0.0.a.2.v6."
                           "zone.test. A 127.0.0.2");
        m_dns.addLocalData(
            "a.1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.0.4.0.5.4.1.0.0.a.2.v6.zone.test. "
            "TXT \"IPv6 listed\"");
        // An IPv4 address in the same zone, so that ipv6Zones() can show that an IPv4 lookup still
        // reaches a zone marked for IPv6.
        m_dns.addLocalData("7.2.0.192.v6.zone.test. A 127.0.0.2");
        m_dns.addServedZone("dbl.zone.test");
        m_dns.addLocalData("test.dbl.zone.test. A 127.0.0.2");
        m_dns.addLocalData("spam-shop.example.dbl.zone.test. A 127.0.1.2");
        m_dns.addLocalData("spam-shop.example.dbl.zone.test. TXT \"Spam domain\"");
        // "bare.test" has neither SOA nor NS records; its apex still exists, so
        // Unbound answers those questions without records, which counts as served.
        m_dns.addLocalZone("bare.test", "static");
        m_dns.addLocalData("2.0.0.127.bare.test. A 127.0.0.2");
        QString error;
        QVERIFY2(m_dns.start(&error), qPrintable(error));
        QVERIFY(m_silent.port() && m_refuser.port());
        m_parts.logs.setLimit(std::nullopt);
        // From here on the cache is tied to this file. concurrentCacheAddsReachTheFile() opens the
        // same path again to see what was written.
        m_cache.load(m_dir.filePath(QStringLiteral("DNSCache.db")));
    }

    // Runs before each test and each data row, so a test may change settings, servers or Online
    // without putting them back. The contents of m_cache are not reset here, which is why the
    // cache tests compare counts with a value taken beforehand instead of with fixed numbers.
    void init()
    {
        GlobalSettings &s = m_parts.settings;
        s.UseUserDNS = true;
        s.UseWinDNS = false;
        // With the cache off by default, a repeated question really goes to a server. The tests
        // about caching switch it on themselves.
        s.DNSCacheUse = false;
        s.DNSTimeout = 300;
        s.DNSRetries = 2;
        s.DebugMode = false;
        m_parts.state.Online = true;
        useServers({m_dns.server()});
        m_zones.replace({});
        // Remembered SOA and NS results would otherwise let a later test skip its checks, and the
        // counts of "Check SOA" log lines would no longer hold.
        m_support.clear();
        m_parts.logs.clearAll();
    }

    // Checked after each test: every query that was counted as started must also have been counted
    // as finished, on the failing and aborted paths too.
    void cleanup() { QCOMPARE(m_parts.state.DnsQueriesInFlight.load(), 0); }

    void clientOutcomes_data()
    {
        QTest::addColumn<int>("server"); // 0 unbound, 1 silent, 2 refuser
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("outcome");
        QTest::newRow("listed A") << 0 << QByteArray("7.2.0.192.bl.zone.test") << int(DnsType::A)
                                  << int(DnsOutcome::Answer);
        QTest::newRow("no such name") << 0 << QByteArray("8.2.0.192.bl.zone.test")
                                      << int(DnsType::A) << int(DnsOutcome::ErrorReply);
        QTest::newRow("empty answer") << 0 << QByteArray("9.2.0.192.bl.zone.test")
                                      << int(DnsType::TXT) << int(DnsOutcome::Answer);
        QTest::newRow("SOA") << 0 << QByteArray("bl.zone.test") << int(DnsType::SOA)
                             << int(DnsOutcome::Answer);
        QTest::newRow("no reply") << 1 << QByteArray("7.2.0.192.bl.zone.test") << int(DnsType::A)
                                  << int(DnsOutcome::NoReply);
        QTest::newRow("refused") << 2 << QByteArray("7.2.0.192.bl.zone.test") << int(DnsType::A)
                                 << int(DnsOutcome::ErrorReply);
    }
    void clientOutcomes()
    {
        QFETCH(int, server);
        QFETCH(QByteArray, name);
        QFETCH(int, type);
        // The server column is an index into this list. The addresses are taken here and not in
        // the data function, so the table needs plain numbers only.
        const QByteArray address =
            QByteArrayList{m_dns.server(), m_silent.server(), m_refuser.server()}[server];
        DnsClient client(300, m_parts.state);
        QTEST(int(client.ask(address, name, DnsType(type)).outcome), "outcome");
    }

    // Uses its own cache and statistics instead of those in m_parts, so that the complete contents
    // and the counters can be compared exactly. The order of the four questions matters for the
    // expected entries.
    void askListedTextAndCache()
    {
        DNSCacheClass cache(m_parts.logs);
        ZoneStatistics stats;
        DnsClient client(300, m_parts.state);
        // One call for an A record brings back the TXT text as well: a listed address is followed
        // up with the question for its text.
        DnsAskResult r =
            askDns(client, m_dns.server(), "7.2.0.192.bl.zone.test", DnsType::A, &stats, &cache);
        QCOMPARE(r.outcome, DnsOutcome::Answer);
        QCOMPARE(r.text, QByteArray("Listed here"));
        // Listed without a TXT record: the outcome is still Answer and the text is empty, so an
        // empty text must not be read as "not listed".
        r = askDns(client, m_dns.server(), "9.2.0.192.bl.zone.test", DnsType::A, &stats, &cache);
        QCOMPARE(r.outcome, DnsOutcome::Answer);
        QCOMPARE(r.text, QByteArray());
        r = askDns(client, m_refuser.server(), "1.2.0.192.bl.zone.test", DnsType::A, &stats,
                   &cache);
        QCOMPARE(r.outcome, DnsOutcome::ErrorReply);
        r = askDns(client, m_silent.server(), "5.2.0.192.bl.zone.test", DnsType::A, &stats, &cache);
        QCOMPARE(r.outcome, DnsOutcome::NoReply);
        // Two of the four calls above failed, one with a refusal and one without a reply, and just
        // one of them counts as an error in the statistics.
        QCOMPARE(stats.errors(), qint64(1));
        QVERIFY(stats.averageA() >= 0 && stats.averageTxt() >= 0);
        QList<QByteArray> answers;
        for (const DnsCacheEntry &e : cache.entries())
            answers.append(e.name + '=' + e.answer);
        QCOMPARE(answers,
                 QList<QByteArray>({"7.2.0.192.bl.zone.test=0Listed here",
                                    "9.2.0.192.bl.zone.test=0", "1.2.0.192.bl.zone.test=1"}));
        // From the cache: a silent server is not asked at all.
        const int asked = m_silent.questions();
        // The zone is written in capitals here, so the hit also shows that cached names are
        // compared without regard to case. Had the question gone out, the silent server would have
        // given NoReply.
        r = askDns(client, m_silent.server(), "7.2.0.192.BL.zone.test", DnsType::A, &stats, &cache);
        QCOMPARE(r.outcome, DnsOutcome::Answer);
        QCOMPARE(r.text, QByteArray("Listed here"));
        QCOMPARE(m_silent.questions(), asked);
        QCOMPARE(cache.hits(), 1);
    }

    void listedLinesAndTotal_data()
    {
        QTest::addColumn<int>("rate1");
        QTest::addColumn<int>("rate2");
        QTest::addColumn<QByteArray>("total");
        QTest::newRow("30 and 50") << 30 << 50 << QByteArray("X-RBL-TOTAL_RATE: 80\r\n");
        // A sum of 0 gives no total line at all, not a line with the value 0.
        QTest::newRow("0 and 0") << 0 << 0 << QByteArray();
    }
    void listedLinesAndTotal()
    {
        QFETCH(int, rate1);
        QFETCH(int, rate2);
        RBLServerInfo off = zone("Off", "z3.test", 20);
        off.enabled = false;
        m_zones.replace({zone("One", "z1.test", rate1), off, zone("Clean", "bl.zone.test", 10),
                         zone("Two", "z2.test", rate2)});
        const QByteArray lines = look("127.0.0.2");
        QFETCH(QByteArray, total);
        // With an empty total this check passes for whatever lines there are. The exact comparison
        // of the body below then catches an unwanted total line, since nothing is cut off.
        QVERIFY(lines.endsWith(total));
        // Groups come in the order the results were collected.
        const QByteArray body = lines.chopped(total.size());
        const QByteArray one = listedLines("127.0.0.2", "One", "Listed on z1.test", rate1);
        const QByteArray two = listedLines("127.0.0.2", "Two", "Listed on z2.test", rate2);
        QVERIFY2(body == one + two || body == two + one, lines.constData());
        QCOMPARE(logCount(m_parts.logs, "<acc>: >> 127.0.0.2 on One: Listed on z1.test"), 1);
    }

    // Each zone gets its own number as the rate, so a block with a mixed-up name, text or rate is
    // not found. The zones outnumber the slots, so a slot has to be used again before the lookup
    // can finish.
    void sevenZonesThroughFiveSlots()
    {
        QList<RBLServerInfo> zones;
        for (int i = 1; i <= 7; ++i)
            zones.append(
                zone("Zone" + QByteArray::number(i), "z" + QByteArray::number(i) + ".test", i));
        m_zones.replace(zones);
        RblChecker checker(m_parts.shared());
        int most = 0;
        // Samples the number of running queries at each status refresh and keeps the highest
        // value. The counter is atomic because it is shared with the running queries. look()
        // cannot be used here, as it makes a checker of its own.
        checker.setStatusRefresh(
            [&] { most = std::max(most, m_parts.state.DnsQueriesInFlight.load()); });
        QByteArray lines;
        QVERIFY(checker.lookUp("acc", "127.0.0.2", lines));
        // Equality checks both sides: a lower value would mean that slots stay unused, a higher
        // one that the limit is not kept.
        QCOMPARE(most, RblChecker::kSlots);
        for (int i = 1; i <= 7; ++i) {
            const QByteArray z = QByteArray::number(i);
            QVERIFY2(lines.contains(
                         listedLines("127.0.0.2", "Zone" + z, "Listed on z" + z + ".test", i)),
                     lines.constData());
        }
        // 1 + 2 + 3 + 4 + 5 + 6 + 7 = 28, so no zone is lost or counted twice.
        QVERIFY(lines.endsWith("X-RBL-TOTAL_RATE: 28\r\n"));
    }

    // The flag takes away the X-Spam-Mark line and nothing else: the listing is still reported and
    // its rate of 5 still enters the total.
    void doNotMark()
    {
        RBLServerInfo z = zone("Quiet", "bl.zone.test", 5);
        z.doNotMark = true;
        m_zones.replace({z});
        QCOMPARE(look("192.0.2.7"), listedLines("192.0.2.7", "Quiet", "Listed here", 5, false) +
                                        "X-RBL-TOTAL_RATE: 5\r\n");
    }

    // With one silent server the zone ends in its error lines, and its rate of 40 is not counted,
    // since an unanswered question says nothing about the address. DNSRetries is the number of
    // tries in all: 2 means two questions, not one and two more.
    void allServersFailing()
    {
        useServers({m_silent.server()});
        m_zones.replace({zone("Dead", "bl.zone.test", 40)});
        const int before = m_silent.questions();
        QCOMPARE(look("192.0.2.7"), failedLines("192.0.2.7", "Dead"));
        QCOMPARE(m_silent.questions() - before, 2); // DNSRetries
        QCOMPARE(logCount(m_parts.logs, "<acc>: >> 192.0.2.7 on Dead: DNS error"), 1);
    }

    void nextServerAfterNoReply()
    {
        useServers({m_silent.server(), m_dns.server()});
        m_zones.replace({zone("Live", "bl.zone.test")});
        QCOMPARE(look("192.0.2.7"), listedLines("192.0.2.7", "Live", "Listed here", 0));
    }

    void errorReplyIsNotListed()
    {
        useServers({m_refuser.server(), m_dns.server()});
        m_zones.replace({zone("Refused", "bl.zone.test")});
        QCOMPARE(look("192.0.2.7"), QByteArray());
    }

    // The same two servers as in the test before, but now with the SOA check. The refusing server
    // is found not to support the zone and is passed over, so the listing comes from Unbound. The
    // second lookup must use the remembered result, which the unchanged question count shows.
    void soaCheckLoggedOnceAndRemembered()
    {
        useServers({m_refuser.server(), m_dns.server()});
        RBLServerInfo z = zone("Checked", "bl.zone.test");
        z.soaCheck = true;
        z.nsCheck = true;
        m_zones.replace({z});
        const QByteArray expected = listedLines("192.0.2.7", "Checked", "Listed here", 0);
        QCOMPARE(look("192.0.2.7"), expected);
        const int refused = m_refuser.questions();
        QCOMPARE(look("192.0.2.7"), expected);
        QCOMPARE(m_refuser.questions(), refused);
        const QByteArray r = m_refuser.server();
        const QByteArray u = m_dns.server();
        QCOMPARE(logCount(m_parts.logs, "Check SOA bl.zone.test on " + r), 1);
        QCOMPARE(logCount(m_parts.logs, "SOA: " + r + " does NOT support bl.zone.test"), 1);
        QCOMPARE(logCount(m_parts.logs, "SOA: " + u + " are support bl.zone.test"), 1);
        QCOMPARE(logCount(m_parts.logs, "NS: " + u + " are support bl.zone.test"), 1);
        // A server that has failed the SOA check is not asked for NS as well.
        QCOMPARE(logCount(m_parts.logs, "Check NS bl.zone.test on " + r), 0);
        // The key is the record type, the zone and the server joined by dots. The stored value is
        // true for the server that does not support the zone, so true means "failed" here.
        QCOMPARE(m_support.find("SOA.bl.zone.test." + r), std::optional<bool>(true));
    }

    void preCheck_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<bool>("soa");
        QTest::addColumn<bool>("ns");
        QTest::addColumn<bool>("fails");
        QTest::newRow("served") << QByteArray("bl.zone.test") << true << true << false;
        QTest::newRow("no checks") << QByteArray("bare.test") << false << false << false;
        QTest::newRow("no SOA") << QByteArray("nothere.bl.zone.test") << true << false << true;
        QTest::newRow("no NS") << QByteArray("nothere.bl.zone.test") << false << true << true;
    }
    // An empty address runs the SOA and NS checks of a zone without looking anything up. Success
    // gives no lines; if the only server fails a check, the zone reports its error lines with an
    // empty address.
    void preCheck()
    {
        QFETCH(QByteArray, server);
        QFETCH(bool, soa);
        QFETCH(bool, ns);
        QFETCH(bool, fails);
        RBLServerInfo z = zone("Pre", server);
        z.soaCheck = soa;
        z.nsCheck = ns;
        m_zones.replace({z});
        QCOMPARE(look(QByteArray()), fails ? failedLines(QByteArray(), "Pre") : QByteArray());
        // The result is remembered in both outcomes, so only its presence is checked. init() has
        // cleared the cache, so the entry comes from this row.
        if (soa)
            QVERIFY(m_support.find("SOA." + server + '.' + m_dns.server()).has_value());
    }

    // The first lookup fills the cache through Unbound. After that only a silent server is left,
    // so a question that still went out would be counted and would end in an error.
    void cacheHitsTouchNoNetwork()
    {
        m_parts.settings.DNSCacheUse = true;
        m_zones.replace({zone("Cached", "bl.zone.test")});
        const QByteArray expected = listedLines("192.0.2.7", "Cached", "Listed here", 0);
        QCOMPARE(look("192.0.2.7"), expected);
        useServers({m_silent.server()});
        const int asked = m_silent.questions();
        const int hits = m_cache.hits();
        QCOMPARE(look("192.0.2.7"), expected);
        QCOMPARE(m_silent.questions(), asked);
        // One hit covers the whole listing, because the A result and its text are kept in one
        // entry.
        QCOMPARE(m_cache.hits(), hits + 1);
        // No reply is never cached.
        const int entries = m_cache.count();
        QCOMPARE(look("192.0.2.99"), failedLines("192.0.2.99", "Cached"));
        QCOMPARE(m_cache.count(), entries);
    }

    // The zones are queried side by side and each adds its "1" entry to the same cache. A second
    // cache object then reads the file without a save being called here, so the adds themselves
    // must have written it, and none may have been lost.
    void concurrentCacheAddsReachTheFile()
    {
        m_parts.settings.DNSCacheUse = true;
        QList<RBLServerInfo> zones;
        for (int i = 1; i <= 7; ++i)
            zones.append(zone("C" + QByteArray::number(i), "z" + QByteArray::number(i) + ".test"));
        m_zones.replace(zones);
        const int before = m_cache.count();
        look("127.0.0.3"); // not listed anywhere: seven "1" entries
        QCOMPARE(m_cache.count(), before + 7);
        DNSCacheClass reread(m_parts.logs);
        QVERIFY(reread.load(m_dir.filePath(QStringLiteral("DNSCache.db"))));
        QCOMPARE(reread.count(), m_cache.count());
        for (int i = 1; i <= 7; ++i)
            QCOMPARE(*reread.lookup("3.0.0.127.z" + QByteArray::number(i) + ".test"),
                     QByteArray("1"));
    }

    void debugLines()
    {
        m_parts.settings.DebugMode = true;
        useServers({m_silent.server(), m_dns.server()});
        // One try per server keeps the number of "DNS error" lines for this name at one, which the
        // count below expects.
        m_parts.settings.DNSRetries = 1;
        m_zones.replace({zone("Dbg", "bl.zone.test")});
        look("192.0.2.7");
        look("192.0.2.8");
        const QByteArray q = "7.2.0.192.bl.zone.test";
        QCOMPARE(logCount(m_parts.logs,
                          "*** debug ***: " + m_silent.server() + " --> " + q + " - DNS error"),
                 1);
        QCOMPARE(
            logCount(m_parts.logs, "*** debug ***: " + m_dns.server() + " --> " + q + " found"), 1);
        QCOMPARE(logCount(m_parts.logs, "*** debug ***: " + m_dns.server() +
                                            " --> 8.2.0.192.bl.zone.test not found"),
                 1);
    }

    // The long timeout keeps the lookup waiting on the silent server when Online turns false after
    // 200 ms. The lookup then returns false with no lines at all, not with the error lines of a
    // dead server.
    void offlineStops()
    {
        useServers({m_silent.server()});
        m_parts.settings.DNSTimeout = 5000;
        m_zones.replace({zone("A", "bl.zone.test"), zone("B", "z1.test")});
        std::thread flip([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m_parts.state.Online = false;
        });
        bool ok = true;
        const QByteArray lines = look("192.0.2.7", &ok);
        // Joined before the first check, because a failing QVERIFY leaves the function at once and
        // destroying a thread that is still joinable ends the program.
        flip.join();
        QVERIFY(!ok);
        QCOMPARE(lines, QByteArray());
    }

    // IPv6 relays only on the zones that list them; domain lists never see an address.
    void ipv6Zones()
    {
        // "Six" and "Four" ask the same DNS zone and differ in name, rate and the ipv6 flag. If
        // "Four" stays silent for the IPv6 address, the flag is the reason and not missing data.
        RBLServerInfo v6 = zone("Six", "v6.zone.test", 10);
        v6.ipv6 = true;
        RBLServerInfo v4 = zone("Four", "v6.zone.test", 20);
        RBLServerInfo domains = zone("Links", "dbl.zone.test");
        domains.kind = RBLServerInfo::Kind::Domain;
        m_zones.replace({v4, v6, domains});
        RblChecker checker(m_parts.shared());
        QVERIFY(checker.listsIpv6());
        QVERIFY(checker.listsDomains());
        QCOMPARE(look("2a00:1450:4001::1a"),
                 listedLines("2a00:1450:4001::1a", "Six", "IPv6 listed", 10) +
                     "X-RBL-TOTAL_RATE: 10\r\n");
        // An IPv4 address on both address zones, as before.
        const QByteArray lines = look("192.0.2.7");
        QVERIFY2(lines.contains("X-RBL-ZONE: Six\r\n") && lines.contains("X-RBL-ZONE: Four\r\n") &&
                     !lines.contains("Links"),
                 lines.constData());
        // 10 + 20 = 30: both zones count for an IPv4 address, so the ipv6 flag adds IPv6 and does
        // not shut out IPv4.
        QVERIFY(lines.endsWith("X-RBL-TOTAL_RATE: 30\r\n"));
        // The checker was made before this change and still has to see it, so the zone list is
        // read when asked and not copied on construction.
        m_zones.replace({v4});
        QVERIFY(!checker.listsIpv6());
        QCOMPARE(look("2a00:1450:4001::1a"), QByteArray());
    }

    // Domain lookups use zones of kind Domain only, and they write X-URIBL lines. The rate of 40
    // shows up nowhere in them, and the domain that is not listed leaves no lines.
    void domainLists()
    {
        RBLServerInfo domains = zone("Links", "dbl.zone.test", 40);
        domains.kind = RBLServerInfo::Kind::Domain;
        RBLServerInfo quiet = domains;
        quiet.name = "Quiet";
        quiet.doNotMark = true;
        m_zones.replace({zone("Addresses", "bl.zone.test"), domains, quiet});
        RblChecker checker(m_parts.shared());
        QByteArray lines;
        RblMessageClock clock;
        QVERIFY(checker.lookUpDomains("acc", {"clean.example", "spam-shop.example"}, lines, clock));
        const QByteArray marked = "X-URIBL-DOMAIN: spam-shop.example\r\nX-URIBL-ZONE: Links\r\n"
                                  "X-URIBL-TEXT: Spam domain\r\nX-Spam-Mark: spam-shop.example on "
                                  "Links\r\n";
        const QByteArray unmarked = "X-URIBL-DOMAIN: spam-shop.example\r\nX-URIBL-ZONE: Quiet\r\n"
                                    "X-URIBL-TEXT: Spam domain\r\n";
        QVERIFY2(lines == marked + unmarked || lines == unmarked + marked, lines.constData());
        QCOMPARE(logCount(m_parts.logs, "<acc>: >> spam-shop.example on Links: Spam domain"), 1);
        // A failing domain list says so in its own lines.
        useServers({m_silent.server()});
        m_zones.replace({domains});
        lines.clear();
        RblMessageClock second;
        // The lookup returns true even though no server answered. The failure is told by the
        // lines, so a caller must not take true as "not listed".
        QVERIFY(checker.lookUpDomains("acc", {"spam-shop.example"}, lines, second));
        QCOMPARE(lines, QByteArray("X-URIBL-DOMAIN: spam-shop.example\r\nX-URIBL-ZONE: Links\r\n"
                                   "X-URIBL-ERROR: all DNS servers are no responce\r\n"
                                   "X-ERROR-RBL: spam-shop.example on Links: DNS error\r\n"));
        // Without a domain list nothing is asked.
        m_zones.replace({zone("Addresses", "bl.zone.test")});
        const int before = m_silent.questions();
        lines.clear();
        RblMessageClock third;
        QVERIFY(checker.lookUpDomains("acc", {"spam-shop.example"}, lines, third));
        QCOMPARE(lines, QByteArray());
        QCOMPARE(m_silent.questions(), before);
    }

    // Nothing to look up needs no network: offline the lookup still succeeds.
    void noEnabledZoneIsNoOp_data()
    {
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << true;
        QTest::newRow("offline") << false;
    }
    void noEnabledZoneIsNoOp()
    {
        QFETCH(bool, online);
        RBLServerInfo z = zone("Off", "bl.zone.test");
        z.enabled = false;
        m_zones.replace({z});
        RblChecker checker(m_parts.shared());
        // needsNetwork() follows the enabled flags: it is false while the only zone is disabled
        // and turns true below for the same checker once an enabled zone is put in.
        QVERIFY(!checker.needsNetwork());
        m_parts.state.Online = online;
        bool ok = false;
        QCOMPARE(look("192.0.2.7", &ok), QByteArray());
        QVERIFY(ok);
        m_zones.replace({zone("On", "bl.zone.test")});
        QVERIFY(checker.needsNetwork());
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc include that follows is
// required because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestRblLookup)
#include "tst_rbllookup.moc"
