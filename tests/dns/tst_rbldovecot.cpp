// SPDX-License-Identifier: GPL-3.0-or-later
// End to end: a message relayed through a listed address, fetched from Dovecot
// by the connector, gets its RBL lines from the processing thread's RBL stage
// asking a private Unbound.
#include "DNSCacheClass.h"
#include "DnsServers.h"
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingParts.h"
#include "ProcessingThreads.h"
#include "RBLDNSThreadClass.h"
#include "RBLServersClass.h"
#include "RblChecker.h"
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
} // namespace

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
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kListed));
        QVERIFY(dovecot.deliver(QStringLiteral("alice"), kClean));

        GlobalSettings &s = GlobalSettings::instance();
        s = GlobalSettings();
        s.RBLCheckEnable = true;
        s.UseWinDNS = false;
        s.DNSCacheUse = false;
        s.DNSTimeout = 1000;
        ProcessState::instance().Online = true;
        WhiteBlackLists::instance().clear();
        RBLServersClass zones;
        RBLServerInfo z;
        z.name = "Spam list";
        z.server = "bl.zone.test";
        z.enabled = true;
        z.soaCheck = true;
        z.rate = 70;
        zones.replace({z});
        DnsServerLists servers;
        servers.setUserServers({{dns.server(), true}});
        DNSCacheClass cache;
        ZoneSupportCache support;

        RetrievalRig rig;
        auto threads = std::make_unique<ProcessingThreads>(rig.accounts, ProgramProcessingParts());
        threads->setRblLookup(std::make_shared<RblChecker>(zones, servers, cache, support));
        auto stages = std::make_shared<RuntimeConnectorStages>();
        stages->setProcessing(threads.get());
        rig.connector.setStages(stages);
        threads->setEndOfCheckAction([&rig](int a) { rig.connector.runEndOfCheckAction(a); });
        const int acc = rig.addAccount("alice", "secret", dovecot.port());

        QVERIFY(rig.check(acc));
        QVERIFY(QTest::qWaitFor([&] { return !threads->HasThread(acc); }, 30000));
        const QList<QByteArray> inbox = rig.box(acc, MailBox::Inbox);
        QCOMPARE(inbox.size(), 2);
        QVERIFY2(inbox[0].contains("Subject: listed\r\nX-RBL-IP: 192.0.2.7\r\nX-RBL-ZONE: Spam "
                                   "list\r\nX-RBL-TEXT: Listed here\r\nX-RBL-RATE: 70\r\n"
                                   "X-Spam-Mark: 192.0.2.7 on Spam list\r\n"
                                   "X-RBL-TOTAL_RATE: 70\r\n"),
                 inbox[0].constData());
        QVERIFY(!inbox[1].contains("X-RBL-"));
        QVERIFY(!inbox[1].contains("X-Spam-Mark: "));
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(0).SpamMark, true);
        QCOMPARE(rig.accounts.At(acc).Inbox->GetSummary(1).SpamMark, false);
        // The pre-check asked for the zone's SOA once, before the first message.
        QCOMPARE(support.find("SOA.bl.zone.test." + dns.server()), std::optional<bool>(false));
        QCOMPARE(ProcessState::instance().DnsQueriesInFlight.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRblDovecot)
#include "tst_rbldovecot.moc"
