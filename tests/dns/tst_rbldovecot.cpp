// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: a message relayed through a listed address, fetched from Dovecot
// by the connector, gets its RBL lines from the processing thread's RBL stage
// asking a private Unbound.
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "DovecotFixture.h"
#include "Engine.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblChecker.h"
#include "RblExpectations.h"
#include "RblHealth.h"
#include "RetrievalRig.h"
#include "RuntimeConnectorStages.h"
#include "UnboundFixture.h"
#include "WhiteBlackLists.h"

#include <QTest>

namespace {
const QByteArray kListed = "Received: from relay (192.0.2.7)\r\nFrom: someone@example.net\r\n"
                           "To: alice@example.org\r\nSubject: listed\r\n\r\nbody\r\n";
const QByteArray kClean = "Received: from relay (192.0.2.8)\r\nFrom: friend@example.org\r\n"
                          "To: alice@example.org\r\nSubject: clean\r\n\r\nbody\r\n";
// A friend writes from home through their provider's relay; the home address
// is on the zone (as Spamhaus's PBL lists such addresses), the relay is not.
const QByteArray kFromHome =
    "Received: from mx.provider.example (mx.provider.example [81.2.69.160]) by "
    "pop.provider.example with LMTP\r\n"
    "Received: from smtp.isp.example.net (smtp.isp.example.net [93.184.216.34]) by "
    "mx.provider.example with ESMTPS\r\n"
    "Received: from [192.168.1.20] (home.isp.example.net [85.10.2.3]) by smtp.isp.example.net "
    "with ESMTPSA\r\n"
    "From: friend@isp.example.net\r\nTo: alice@example.org\r\nSubject: from home\r\n\r\nhi\r\n";
// A clean relay, but a link in its quoted-printable HTML body is on the domain list.
const QByteArray kListedLink =
    "Received: from smtp.isp.example.net (smtp.isp.example.net [93.184.216.34]) by "
    "mx.provider.example with ESMTPS\r\n"
    "From: shop@isp.example.net\r\nTo: alice@example.org\r\nSubject: offer\r\n"
    "MIME-Version: 1.0\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: "
    "quoted-printable\r\n\r\n<a href=3D\"http://www.spam-shop.example/buy\">Buy</a>\r\n";
// The processing of the rig's checks on the engine's parts, with the RBL
// lookups on its DNS parts.
std::unique_ptr<ProcessingThreads> rblProcessing(RetrievalRig &rig, Engine &engine)
{
    GlobalSettings &s = engine.settings();
    auto threads = std::make_unique<ProcessingThreads>(
        rig.accounts, ProcessingShared{s, engine.lists(), engine.logs(), s.Stats, engine.state()});
    threads->setRblLookup(std::make_shared<RblChecker>(engine.dns()));
    auto stages = std::make_shared<RuntimeConnectorStages>(rig.accounts);
    // The stages get a plain pointer while the caller owns the object, so the returned processing
    // has to stay alive for as long as a check can reach it.
    stages->setProcessing(threads.get());
    rig.connector.setStages(stages);
    return threads;
}

} // namespace

// Both tests run in the same order: zone data is loaded and Unbound started, mail is delivered to
// Dovecot, the engine is pointed at that Unbound, and only then does the rig start a check. The
// connector fetches the messages and hands them to the processing thread, whose results are read
// from the inbox once that thread is gone.
class TestRblDovecot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void listedRelayIsMarked()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        if (!UnboundFixture::isInstalled())
            QSKIP("unbound is not installed (scripts/deps.sh test)");
        UnboundFixture dns;
        dns.addServedZone("bl.zone.test");
        dns.addLocalData("7.2.0.192.bl.zone.test. A 127.0.0.2");
        dns.addLocalData("7.2.0.192.bl.zone.test. TXT \"Listed here\"");
        QString error;
        QVERIFY2(dns.start(&error), qPrintable(error));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        // The order of delivery fixes the inbox positions used below: the listed message is 0, the
        // clean one 1.
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kListed));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kClean));

        Engine engine;
        GlobalSettings &s = engine.settings();
        s.RBLCheckEnable = true;
        s.UseWinDNS = false;
        s.DNSCacheUse = false;
        s.DNSTimeout = 1000;
        engine.state().Online = true;
        RBLServersClass &zones = engine.zones();
        RBLServerInfo z;
        z.name = "Spam list";
        z.server = "bl.zone.test";
        z.enabled = true;
        // Turns on the SOA question whose stored outcome is checked at the end of the test.
        z.soaCheck = true;
        z.rate = 70;
        zones.replace({z});
        // The private Unbound is the one user server, and with the cache off an answer has to come
        // from it.
        engine.dnsServers().setUserServers({{dns.server(), true}});

        RetrievalRig rig{engine.connector()};
        const auto threads = rblProcessing(rig, engine);
        // Set before the check starts, so that the connector's end-of-check work runs for the
        // account when the processing reports its end.
        threads->setEndOfCheckAction([&rig](AccountId a) { rig.connector.runEndOfCheckAction(a); });
        const int acc = rig.addAccount("alice", "secret", dovecot.port());

        QVERIFY(rig.check(acc));
        // The check returns while the processing thread may still be at work. The RBL lines and
        // marks are complete only when the account has no thread left, so the wait comes before
        // the mailbox is read.
        QVERIFY(
            QTest::qWaitFor([&] { return !threads->HasThread(rig.accounts.idOf(acc)); }, 30000));
        const QList<QByteArray> inbox = rig.box(acc, MailBox::Inbox);
        QCOMPARE(inbox.size(), 2);
        // One long match proves that the lines follow the last original header directly, in this
        // order and with nothing between them. Only one zone lists the address, so the total
        // equals its rate of 70.
        QVERIFY2(inbox[0].contains("Subject: listed\r\nX-RBL-IP: 192.0.2.7\r\nX-RBL-ZONE: Spam "
                                   "list\r\nX-RBL-TEXT: Listed here\r\nX-RBL-RATE: 70\r\n"
                                   "X-Spam-Mark: 192.0.2.7 on Spam list\r\n"
                                   "X-RBL-TOTAL_RATE: 70\r\n"),
                 inbox[0].constData());
        QVERIFY(!inbox[1].contains("X-RBL-"));
        QVERIFY(!inbox[1].contains("X-Spam-Mark: "));
        // The mark has to reach the mailbox summary as well as the stored headers.
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(0).SpamMark, true);
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(1).SpamMark, false);
        // The pre-check asked for the zone's SOA once, before the first message.
        QCOMPARE(engine.zoneSupport().find("SOA.bl.zone.test." + dns.server()),
                 std::optional<bool>(false));
        // Back at zero, the counter shows that every query counted as started was also counted as
        // ended.
        QCOMPARE(engine.state().DnsQueriesInFlight.load(), 0);
    }

    // The relay choice decides whether a friend's mail from home is marked;
    // a listed link marks a message in either mode.
    void relayChoiceAndLinks_data()
    {
        QTest::addColumn<int>("relays");
        QTest::addColumn<bool>("homeMarked");
        QTest::newRow("every relay") << int(GlobalSettings::EveryRelay) << true;
        QTest::newRow("provider's relay") << int(GlobalSettings::ProviderRelay) << false;
    }
    void relayChoiceAndLinks()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        if (!UnboundFixture::isInstalled())
            QSKIP("unbound is not installed (scripts/deps.sh test)");
        QFETCH(int, relays);
        QFETCH(bool, homeMarked);
        UnboundFixture dns;
        dns.addServedZone("pbl.zone.test");
        dns.addLocalData("3.2.10.85.pbl.zone.test. A 127.0.0.10");
        dns.addLocalData("3.2.10.85.pbl.zone.test. TXT \"Dynamic address\"");
        dns.addServedZone("dbl.zone.test");
        dns.addLocalData("spam-shop.example.dbl.zone.test. A 127.0.1.2");
        dns.addLocalData("spam-shop.example.dbl.zone.test. TXT \"Spam domain\"");
        QString error;
        QVERIFY2(dns.start(&error), qPrintable(error));
        DovecotFixture dovecot;
        dovecot.addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QVERIFY2(dovecot.start(&error), qPrintable(error));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kFromHome));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kListedLink));

        Engine engine;
        GlobalSettings &s = engine.settings();
        s.RBLCheckEnable = true;
        s.UseWinDNS = false;
        s.DNSCacheUse = false;
        s.DNSTimeout = 1000;
        s.RBLRelays = relays;
        s.RBLTrustedHosts = "provider.example";
        engine.state().Online = true;
        engine.logs().setLimit(std::nullopt);
        RBLServersClass &zones = engine.zones();
        RBLServerInfo pbl;
        pbl.name = "Home list";
        pbl.server = "pbl.zone.test";
        pbl.enabled = true;
        RBLServerInfo dbl;
        dbl.name = "Link list";
        dbl.server = "dbl.zone.test";
        dbl.enabled = true;
        // Makes this zone answer for domains found in links, while the other one keeps the default
        // kind and is asked about relay addresses.
        dbl.kind = RBLServerInfo::Kind::Domain;
        zones.replace({pbl, dbl});
        engine.dnsServers().setUserServers({{dns.server(), true}});

        RetrievalRig rig{engine.connector()};
        const auto threads = rblProcessing(rig, engine);
        threads->setEndOfCheckAction([&rig](AccountId a) { rig.connector.runEndOfCheckAction(a); });
        const int acc = rig.addAccount("alice", "secret", dovecot.port());

        QVERIFY(rig.check(acc));
        QVERIFY(
            QTest::qWaitFor([&] { return !threads->HasThread(rig.accounts.idOf(acc)); }, 30000));
        const QList<QByteArray> inbox = rig.box(acc, MailBox::Inbox);
        QCOMPARE(inbox.size(), 2);
        const QByteArray &home = inbox[0];
        // No rate was set for this zone, so the default of 0 appears here.
        const QByteArray homeLines = "X-RBL-IP: 85.10.2.3\r\nX-RBL-ZONE: Home list\r\n"
                                     "X-RBL-TEXT: Dynamic address\r\nX-RBL-RATE: 0\r\n"
                                     "X-Spam-Mark: 85.10.2.3 on Home list\r\n";
        // Compared with the expected flag rather than just required, so the provider row also
        // fails if the home address is marked after all.
        QCOMPARE(home.contains(homeLines), homeMarked);
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(0).SpamMark, homeMarked);
        // The new mode names the relay it looked up, and says once why the
        // others were passed over.
        const bool provider = relays == GlobalSettings::ProviderRelay;
        // The relay line is written even though that address is not listed, and it must be absent
        // when every relay is looked up.
        QCOMPARE(home.contains("Subject: from home\r\nX-RBL-RELAY: 93.184.216.34\r\n"), provider);
        QCOMPARE(logCount(engine.logs(),
                          "Relay to look up: 93.184.216.34; passed over: 81.2.69.160 (the "
                          "provider's own host)"),
                 provider ? 1 : 0);
        // The body holds the link as href=3D, so finding the domain also shows that the
        // quoted-printable text was decoded first. Its relay is on no list, which leaves the link
        // as the sole reason for the mark in both rows.
        const QByteArray &link = inbox[1];
        QVERIFY2(link.contains("X-URIBL-DOMAIN: spam-shop.example\r\nX-URIBL-ZONE: Link list\r\n"
                               "X-URIBL-TEXT: Spam domain\r\n"
                               "X-Spam-Mark: spam-shop.example on Link list\r\n"),
                 link.constData());
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(1).SpamMark, true);
        QCOMPARE(engine.state().DnsQueriesInFlight.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRblDovecot)
#include "tst_rbldovecot.moc"
