// SPDX-License-Identifier: GPL-3.0-or-later
// The zones' tests and the per-message time budget, against a private Unbound
// serving a working zone, a zone that lists everything, zones that answer codes
// that are no listings, DNS servers that never answer or come back, and a
// scripted one whose replies carry no usable A record.
#include "../common/HostileDnsReplies.h"
#include "DNSCacheClass.h"
#include "DnsParts.h"
#include "DnsServers.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblChecker.h"
#include "RblExpectations.h"
#include "RblHealth.h"
#include "RblHealthMonitor.h"
#include "UnboundFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <thread>

using namespace Qt::StringLiterals;

namespace {
const QByteArray kRelay = "192.0.2.7";

QByteArray listedLines(const QByteArray &ip, const QByteArray &name, const QByteArray &text)
{
    return "X-RBL-IP: " + ip + "\r\nX-RBL-ZONE: " + name + "\r\nX-RBL-TEXT: " + text +
           "\r\nX-RBL-RATE: 10\r\nX-Spam-Mark: " + ip + " on " + name + "\r\n";
}

} // namespace

class TestRblHealth : public QObject
{
    Q_OBJECT
private:
    UnboundFixture m_dns;
    UdpResponder m_silent{UdpResponder::Silent};
    std::unique_ptr<UdpResponder> m_comeback; // forwards to Unbound once it is back
    UdpResponder m_hostile{UdpResponder::Scripted};
    DnsParts m_parts;
    DnsServerLists &m_servers = m_parts.servers;
    ZoneSupportCache &m_support = m_parts.support;
    ZoneHealthTable &m_health = m_parts.health;

    // name -> the zone's server domain and the DNS server that alone serves it.
    RBLServerInfo zone(const QByteArray &name, const QByteArray &server,
                       const QByteArray &dnsServer)
    {
        RBLServerInfo z;
        z.name = name;
        z.server = server;
        z.enabled = true;
        z.rate = 10;
        z.selectDns = true;
        for (const QByteArray &s :
             {m_dns.server(), m_silent.server(), m_comeback->server(), m_hostile.server()}) {
            if (s != dnsServer)
                z.excluded.append(s);
        }
        std::sort(z.excluded.begin(), z.excluded.end());
        return z;
    }
    RBLServerInfo good() { return zone("Good", "good.test", m_dns.server()); }
    RBLServerInfo silent() { return zone("Silent", "silent.test", m_silent.server()); }
    RBLServerInfo comeback() { return zone("Comeback", "back.test", m_comeback->server()); }

    RblWorkerEnvironment env() { return RblChecker::environmentFromSettings(m_parts.shared()); }
    QList<ZoneTestResult> test(RBLServersClass &zones,
                               RblHealthCheck::Scope scope = RblHealthCheck::Scope::AllEnabled)
    {
        return RblHealthCheck(zones, m_health).run(env(), scope);
    }
    QByteArray look(RBLServersClass &zones, const QByteArray &ip, RblMessageClock &message)
    {
        RblChecker checker(m_parts.shared(zones));
        QByteArray lines;
        [&] { QVERIFY(checker.lookUp("acc", ip, lines, message)); }();
        return lines;
    }
    QByteArray look(RBLServersClass &zones, const QByteArray &ip)
    {
        RblMessageClock message;
        return look(zones, ip, message);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!UnboundFixture::isInstalled())
            QSKIP("unbound is not installed (scripts/deps.sh test)");
        for (const QByteArray z : {"good.test", "back.test"}) {
            m_dns.addServedZone(z);
            m_dns.addLocalData("2.0.0.127." + z + ". A 127.0.0.2");
            m_dns.addLocalData("7.2.0.192." + z + ". A 127.0.0.2");
            m_dns.addLocalData("7.2.0.192." + z + ". TXT \"Relay listed on " + z + "\"");
        }
        // A list that was shut down and now answers every name as listed.
        m_dns.addLocalZone("all.test", "redirect");
        m_dns.addLocalData("all.test. A 127.0.0.2");
        m_dns.addLocalData("all.test. TXT \"Listed\"");
        // Lists that answer a public resolver's questions with "refused".
        m_dns.addLocalZone("refusing.test", "redirect");
        m_dns.addLocalData("refusing.test. A 127.255.255.254");
        m_dns.addLocalZone("outside.test", "redirect");
        m_dns.addLocalData("outside.test. A 10.0.0.1");
        // A list that lists nothing, its test entry neither.
        m_dns.addServedZone("empty.test");
        // Domain lists: "test" listed and "invalid" not (RFC 5782 section 5);
        // one that lists every name; one without its test entry.
        m_dns.addServedZone("dgood.test");
        m_dns.addLocalData("test.dgood.test. A 127.0.0.2");
        m_dns.addServedZone("dempty.test");
        QString error;
        QVERIFY2(m_dns.start(&error), qPrintable(error));
        m_comeback = std::make_unique<UdpResponder>(UdpResponder::Forward, m_dns.port());
        QVERIFY(m_silent.port() && m_comeback->port());
        m_parts.logs.setLimit(std::nullopt);
    }

    void init()
    {
        GlobalSettings &s = m_parts.settings;
        s = GlobalSettings();
        s.UseWinDNS = false;
        s.DNSCacheUse = false;
        s.DNSTimeout = 300;
        s.DNSRetries = 2;
        m_parts.state.Online = true;
        m_servers.setUserServers({{m_dns.server(), true},
                                  {m_silent.server(), true},
                                  {m_comeback->server(), true},
                                  {m_hostile.server(), true}});
        m_comeback->setMode(UdpResponder::Forward);
        m_health.clear();
        m_support.clear();
        m_parts.logs.clearAll();
    }

    void cleanup() { QCOMPARE(m_parts.state.DnsQueriesInFlight.load(), 0); }

    void zoneTests_data()
    {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<int>("dnsServer"); // 0 Unbound, 1 silent
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<bool>("domains");
        QTest::newRow("working") << QByteArray("good.test") << 0 << QByteArray() << false;
        QTest::newRow("domain list working")
            << QByteArray("dgood.test") << 0 << QByteArray() << true;
        QTest::newRow("domain list lists everything")
            << QByteArray("all.test") << 0
            << QByteArray("lists \"invalid\", so it would list every domain") << true;
        QTest::newRow("domain list without test entry")
            << QByteArray("dempty.test") << 0 << QByteArray("does not list \"test\"") << true;
        // An address list does not list the domain test name: its own test holds.
        QTest::newRow("address test on a domain-list zone")
            << QByteArray("dgood.test") << 0 << QByteArray("does not list 127.0.0.2") << false;
        QTest::newRow("lists everything")
            << QByteArray("all.test") << 0
            << QByteArray("lists 127.0.0.1, so it would list every address") << false;
        QTest::newRow("query refused")
            << QByteArray("refusing.test") << 0
            << QByteArray("answers 127.255.255.254 (query refused)") << false;
        QTest::newRow("outside 127/8")
            << QByteArray("outside.test") << 0
            << QByteArray("answers 10.0.0.1 (outside 127.0.0.0/8)") << false;
        QTest::newRow("test entry missing")
            << QByteArray("empty.test") << 0 << QByteArray("does not list 127.0.0.2") << false;
        QTest::newRow("never answers") << QByteArray("silent.test") << 1
                                       << QByteArray("no answer from any DNS server") << false;
    }
    void zoneTests()
    {
        QFETCH(QByteArray, server);
        QFETCH(int, dnsServer);
        QFETCH(QByteArray, reason);
        QFETCH(bool, domains);
        RBLServersClass zones(m_parts.logs);
        RBLServerInfo z = zone("Z", server, dnsServer ? m_silent.server() : m_dns.server());
        if (domains)
            z.kind = RBLServerInfo::Kind::Domain;
        zones.replace({z});
        QTemporaryDir dir;
        const QString file = dir.filePath(u"RBLServers.db"_s);
        QVERIFY(zones.save(file));
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QByteArray before = stored.readAll();
        stored.close();

        const QList<ZoneTestResult> results = test(zones);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].healthy, reason.isEmpty());
        QCOMPARE(results[0].reason, reason);
        QCOMPARE(m_health.isSuspended(server), !reason.isEmpty());
        QCOMPARE(m_health.state(server.toUpper()).reason, reason);
        const QByteArray line = "RBL zone Z (" + server + ") suspended: " + reason;
        QCOMPARE(logCount(m_parts.logs, line), reason.isEmpty() ? 0 : 1);
        // A second round that finds the same says nothing new.
        test(zones);
        QCOMPARE(logCount(m_parts.logs, line), reason.isEmpty() ? 0 : 1);
        // The user's list stays as it was: still enabled, file untouched.
        QVERIFY(zones.zones()[0].enabled);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), before);
    }

    // A reply without an A record for the name is no listing: for the test
    // entry 127.0.0.1 that is right, for 127.0.0.2 a zone that lists nothing.
    // One that does not parse is no answer.
    void hostileReplies_data()
    {
        QTest::addColumn<QByteArray>("shape2"); // the reply for 127.0.0.2
        QTest::addColumn<QByteArray>("shape1"); // for 127.0.0.1 and the relay
        QTest::addColumn<QByteArray>("reason");
        QTest::addColumn<bool>("relayFails");
        const QByteArray noAnswer = "no answer from any DNS server";
        for (const QByteArray &shape : HostileDnsReplies::withoutARecord()) {
            QTest::newRow(("127.0.0.1 " + shape).constData())
                << QByteArray("listed") << shape << QByteArray() << false;
        }
        for (const QByteArray &shape : HostileDnsReplies::unreadable()) {
            QTest::newRow(("127.0.0.1 " + shape).constData())
                << QByteArray("listed") << shape << noAnswer << true;
        }
        QTest::newRow("both nodata") << QByteArray("nodata") << QByteArray("nodata")
                                     << QByteArray("does not list 127.0.0.2") << false;
        QTest::newRow("127.0.0.2 pointer loop")
            << QByteArray("pointer loop") << QByteArray("nodata") << noAnswer << false;
    }
    void hostileReplies()
    {
        QFETCH(QByteArray, shape2);
        QFETCH(QByteArray, shape1);
        QFETCH(QByteArray, reason);
        QFETCH(bool, relayFails);
        m_hostile.setScript([shape2, shape1](const QByteArray &name, int type) {
            return HostileDnsReplies::reply(name.startsWith("2.0.0.127.") ? shape2 : shape1, name,
                                            type);
        });
        RBLServersClass zones(m_parts.logs);
        zones.replace({zone("Hostile", "hostile.test", m_hostile.server())});
        // Without the zone's test, the relay's answer alone decides: never a mark.
        m_parts.settings.RBLHealthCheck = false;
        const QByteArray lines = look(zones, kRelay);
        QCOMPARE(lines, relayFails ? failedLines(kRelay, "Hostile") : QByteArray());
        m_parts.settings.RBLHealthCheck = true;
        const QList<ZoneTestResult> results = test(zones);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results[0].reason, reason);
        QCOMPARE(m_health.isSuspended("hostile.test"), !reason.isEmpty());
        m_hostile.setScript({});
    }

    void brokenZonesAndMessages_data()
    {
        QTest::addColumn<bool>("healthChecks");
        QTest::newRow("tests on") << true;
        QTest::newRow("tests off") << false;
    }
    void brokenZonesAndMessages()
    {
        QFETCH(bool, healthChecks);
        m_parts.settings.RBLHealthCheck = healthChecks;
        m_parts.settings.RBLTimeBudget = 5;
        RBLServersClass zones(m_parts.logs);
        zones.replace({good(), zone("All", "all.test", m_dns.server()),
                       zone("Refusing", "refusing.test", m_dns.server()), silent()});
        if (healthChecks)
            test(zones);
        const int silentAsked = m_silent.questions();
        const QByteArray lines = look(zones, kRelay);
        // The working zone marks the listed relay either way.
        QVERIFY2(lines.contains(listedLines(kRelay, "Good", "Relay listed on good.test")),
                 lines.constData());
        if (healthChecks) {
            // Suspended zones are passed over: no mark, no failure, no question.
            QCOMPARE(lines, listedLines(kRelay, "Good", "Relay listed on good.test") +
                                "X-RBL-TOTAL_RATE: 10\r\n");
            QCOMPARE(m_silent.questions(), silentAsked);
        } else {
            // Without the tests the dead list marks everything...
            QVERIFY(lines.contains("X-Spam-Mark: " + kRelay + " on All\r\n"));
            QVERIFY(lines.endsWith("X-RBL-TOTAL_RATE: 20\r\n"));
            QVERIFY(m_silent.questions() > silentAsked);
            QVERIFY(lines.contains(failedLines(kRelay, "Silent")));
        }
        // ...but a refused code is never a listing: a failed lookup, and said so.
        QVERIFY(!lines.contains("X-Spam-Mark: " + kRelay + " on Refusing"));
        QCOMPARE(lines.contains(failedLines(kRelay, "Refusing")), !healthChecks);
        QCOMPARE(logCount(m_parts.logs,
                          "RBL zone Refusing: " + m_dns.server() +
                              " answered 127.255.255.254 for 7.2.0.192.refusing.test (query "
                              "refused), not a listing"),
                 healthChecks ? 0 : 1);
    }

    void silentZoneCostsAtMostTheBudget()
    {
        GlobalSettings &s = m_parts.settings;
        s.RBLHealthCheck = false;
        // One question alone would wait longer than the whole budget.
        s.RBLTimeBudget = 1;
        s.DNSTimeout = 5000;
        s.DNSRetries = 3;
        RBLServersClass zones(m_parts.logs);
        zones.replace({silent(), good()});
        const int asked = m_silent.questions();
        RblMessageClock message;
        const QByteArray first = look(zones, kRelay, message);
        // The working zone's answer is used; the silent one fails for this
        // message after its first question, which never got to a second try.
        QCOMPARE(first, listedLines(kRelay, "Good", "Relay listed on good.test") +
                            failedLines(kRelay, "Silent") + "X-RBL-TOTAL_RATE: 10\r\n");
        QCOMPARE(m_silent.questions() - asked, 1);
        QCOMPARE(
            logCount(m_parts.logs, "<acc>: >> " + kRelay +
                                       ": the time for the message's RBL checks (1 s) ran out; "
                                       "unanswered: Silent"),
            1);
        QCOMPARE(logCount(m_parts.logs, "<acc>: >> " + kRelay + " on Silent: DNS error"), 1);
        // The message's next relay finds the budget spent: nothing is asked.
        const QByteArray second = look(zones, "192.0.2.8", message);
        QCOMPARE(second, failedLines("192.0.2.8", "Silent") + failedLines("192.0.2.8", "Good"));
        QCOMPARE(m_silent.questions() - asked, 1);
        // The next message has a budget of its own.
        QCOMPARE(look(zones, kRelay), first);
    }

    void messageWhileZoneRecovers()
    {
        RBLServersClass zones(m_parts.logs);
        zones.replace({good(), comeback()});
        m_comeback->setMode(UdpResponder::Silent);
        test(zones);
        QVERIFY(m_health.isSuspended("back.test"));
        QCOMPARE(logCount(m_parts.logs,
                          "RBL zone Comeback (back.test) suspended: no answer from any DNS "
                          "server"),
                 1);

        // The retest waits on the server, which holds its questions back...
        m_parts.settings.DNSTimeout = 6000;
        m_comeback->setMode(UdpResponder::Hold);
        const int before = m_comeback->questions();
        const RblWorkerEnvironment retestEnv = env();
        QList<ZoneTestResult> retest;
        std::thread round([&] {
            retest = RblHealthCheck(zones, m_health)
                         .run(retestEnv, RblHealthCheck::Scope::SuspendedOnly);
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_comeback->questions(), before + 2, 5000);
        // ...while a message goes through without it and without waiting for it.
        const QByteArray during = look(zones, kRelay);
        QCOMPARE(during, listedLines(kRelay, "Good", "Relay listed on good.test") +
                             "X-RBL-TOTAL_RATE: 10\r\n");
        QCOMPARE(m_comeback->questions(), before + 2);
        QVERIFY(m_health.isSuspended("back.test"));

        // The server is back: the retest passes and the zone is used again.
        m_comeback->setMode(UdpResponder::Forward);
        round.join();
        QCOMPARE(retest.size(), 1);
        QVERIFY(retest[0].healthy);
        QVERIFY(!m_health.isSuspended("back.test"));
        QCOMPARE(logCount(m_parts.logs,
                          "RBL zone Comeback (back.test) passes its test again and is used"),
                 1);
        const QByteArray after = look(zones, kRelay);
        QVERIFY2(after.contains(listedLines(kRelay, "Comeback", "Relay listed on back.test")),
                 after.constData());
        QVERIFY(after.endsWith("X-RBL-TOTAL_RATE: 20\r\n"));
    }

    void monitorRoundsAndOffSwitch()
    {
        RBLServersClass zones(m_parts.logs);
        zones.replace({zone("All", "all.test", m_dns.server())});
        RblHealthMonitor monitor(m_parts.shared(zones));
        QSignalSpy rounds(&monitor, &RblHealthMonitor::roundFinished);
        // Offline nothing is tested; coming online is.
        m_parts.state.Online = false;
        monitor.start();
        QVERIFY(!monitor.isRunning());
        m_parts.state.Online = true;
        monitor.onlineChanged(true);
        QVERIFY(rounds.wait(10000));
        QVERIFY(m_health.isSuspended("all.test"));
        // Switched off: the suspension is lifted and no round runs.
        m_parts.settings.RBLHealthCheck = false;
        monitor.request(RblHealthCheck::Scope::AllEnabled);
        QVERIFY(!monitor.isRunning());
        QVERIFY(!m_health.isSuspended("all.test"));
    }
};

QTEST_GUILESS_MAIN(TestRblHealth)
#include "tst_rblhealth.moc"
