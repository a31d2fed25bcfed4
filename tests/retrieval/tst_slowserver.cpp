// SPDX-License-Identifier: GPL-3.0-or-later
// A server that trickles its bytes: the idle time-out never fires, so the
// session's bound on its whole length ends it, deleting nothing on the server,
// and the next account in a sequential queue gets its turn.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "RetrievalRig.h"
#include "Scheduler.h"
#include "ScriptedPop3Server.h"
#include "SessionBound.h"

#include <QTest>
#include <QTimer>
#include <algorithm>

namespace {

const QByteArray kHeader = "From: a@example.org\r\nSubject: one\r\n";

// A mailbox of two messages, read one command at a time; `slow` names the
// reply that trickles a byte at a time ("greeting", "UIDL" or "RETR 2").
void script(ScriptedPop3Server &server, const QByteArray &slow = {})
{
    const QByteArray body2 = kHeader + "\r\n" + QByteArray("a slow line\r\n").repeated(300);
    server.expect("USER", "+OK\r\n");
    server.expect("PASS", "+OK\r\n");
    server.expect("STAT", "+OK 2 " + QByteArray::number(120 + body2.size()) + "\r\n");
    // Unique ids as long as they may be (RFC 1939: 70 characters).
    const QByteArray uid(70, 'u');
    auto &uidl = server.expect("UIDL", "+OK\r\n1 " + uid + "1\r\n2 " + uid + "2\r\n.\r\n");
    server.expect("LIST", "+OK\r\n1 120\r\n2 " + QByteArray::number(body2.size()) + "\r\n.\r\n");
    server.expect("TOP 1", "+OK\r\n" + kHeader + ".\r\n");
    server.expect("RETR 1", "+OK\r\n" + kHeader + "\r\nbody one\r\n.\r\n");
    server.expect("DELE 1", "+OK\r\n");
    server.expect("TOP 2", "+OK\r\n" + kHeader + ".\r\n");
    auto &retr2 = server.expect("RETR 2", "+OK\r\n" + body2 + ".\r\n");
    server.expect("DELE 2", "+OK\r\n");
    server.expect("QUIT", "+OK\r\n").closeAfter = true;
    ScriptedPop3Server::Step *trickle = slow == "greeting" ? &server.greeting()
                                        : slow == "UIDL"   ? &uidl
                                        : slow == "RETR 2" ? &retr2
                                                           : nullptr;
    if (slow == "greeting")
        server.setGreeting("+OK " + QByteArray(3000, 'x') + "\r\n");
    if (trickle) {
        trickle->chunkSize = 1;
        trickle->pauseMs = 100; // 10 bytes a second
    }
}

bool eventsHave(const ServerInfo &a, const QByteArray &text)
{
    return std::any_of(a.EventList.begin(), a.EventList.end(),
                       [&](const QByteArray &e) { return e.contains(text); });
}

bool logHas(const Logs &logs, const QByteArray &text)
{
    const QList<QByteArray> log = logs.records(LogKind::Connector);
    return std::any_of(log.begin(), log.end(),
                       [&](const QByteArray &r) { return r.contains(text); });
}

// The rig with its scheduler ticking fast, as the program's would each second.
struct Queue
{
    RetrievalRig rig;
    Scheduler scheduler;
    QTimer ticks;

    explicit Queue(const ConnectorShared &shared)
        : rig(shared), scheduler(rig.accounts, rig.queue, rig.connector, shared)
    {
        QObject::connect(&ticks, &QTimer::timeout, &scheduler, [this] { scheduler.tick(); });
        ticks.start(20);
    }
    bool ended(int account)
    {
        const ConnectorSession *s = rig.connector.session(rig.accounts.idOf(account));
        return s && !s->isOpen() && !rig.queue.IsQueued(rig.accounts.idOf(account));
    }
};

} // namespace

class TestSlowServer : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalConnectorParts>();
        GlobalSettings &s = m_parts->settings;
        s.AccountsSessions = 0; // one account after another
        s.SessionMinRate = 1;
        s.SessionRateGrace = 2;
        m_parts->state.StartupDone = true;
        m_parts->state.Online = true;
    }

    void limit_data()
    {
        QTest::addColumn<qint64>("moved");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("grace");
        QTest::addColumn<qint64>("expected"); // -1: no bound
        QTest::newRow("nothing moved: the grace") << qint64(0) << 1 << 60 << qint64(60000);
        QTest::newRow("a KiB at 1 KiB/s: a second more")
            << qint64(1024) << 1 << 60 << qint64(61000);
        QTest::newRow("a MiB at 4 KiB/s") << qint64(1 << 20) << 4 << 10 << qint64(10000 + 256000);
        QTest::newRow("rate 0: no bound") << qint64(5000) << 0 << 60 << qint64(-1);
        QTest::newRow("ten terabytes at 1 KiB/s") << qint64(10) * 1024 * 1024 * 1024 * 1024 << 1
                                                  << 0 << qint64(10) * 1024 * 1024 * 1024 * 1000;
    }
    void limit()
    {
        QFETCH(qint64, moved);
        QFETCH(int, rate);
        QFETCH(int, grace);
        QFETCH(qint64, expected);
        QCOMPARE(SessionBound::limitMs(moved, rate, grace).value_or(-1), expected);
    }

    void slowAccountGivesWayToTheNext_data()
    {
        QTest::addColumn<QByteArray>("slow");
        QTest::addColumn<int>("filed");              // messages of the slow account filed
        QTest::addColumn<QByteArray>("lastCommand"); // the last the slow server got
        QTest::newRow("greeting") << QByteArray("greeting") << 0 << QByteArray();
        QTest::newRow("listing") << QByteArray("UIDL") << 0 << QByteArray("UIDL");
        QTest::newRow("body") << QByteArray("RETR 2") << 1 << QByteArray("RETR 2");
    }
    void slowAccountGivesWayToTheNext()
    {
        QFETCH(QByteArray, slow);
        QFETCH(int, filed);
        QFETCH(QByteArray, lastCommand);
        ScriptedPop3Server slowServer;
        ScriptedPop3Server fastServer;
        script(slowServer, slow);
        script(fastServer);
        QVERIFY(slowServer.listen());
        QVERIFY(fastServer.listen());
        Queue q{m_parts->shared()};
        const int slowAcc = q.rig.addAccount("slow", "p", slowServer.port());
        const int fastAcc = q.rig.addAccount("fast", "p", fastServer.port());
        q.scheduler.getMail(q.rig.accounts.idOf(slowAcc));
        q.scheduler.getMail(q.rig.accounts.idOf(fastAcc));

        // The fast account is checked to its end, under the same bound, once
        // the slow one was ended.
        QTRY_VERIFY_WITH_TIMEOUT(q.ended(fastAcc), 30000);
        QVERIFY(q.ended(slowAcc));
        QVERIFY(fastServer.isScriptDone());
        QCOMPARE(q.rig.box(fastAcc, MailBox::Processing).size(), 2);
        QVERIFY(eventsHave(q.rig.accounts.At(fastAcc), "Session completed successfully"));

        const ServerInfo &a = q.rig.accounts.At(slowAcc);
        const QByteArray why = "Session too slow, ended for the next account: ";
        QVERIFY(logHas(m_parts->logs, "<slow-account>: " + why));
        QVERIFY(eventsHave(a, why));
        QVERIFY(!eventsHave(a, "Session completed successfully"));
        QVERIFY(!a.MailboxLocked);
        // No QUIT: the server deletes nothing, not even the message whose
        // DELE it took; only what was filed is filed.
        const QList<QByteArray> sent = slowServer.commands();
        QCOMPARE(sent.isEmpty() ? QByteArray() : sent.last(), lastCommand);
        QVERIFY(!sent.contains("QUIT"));
        QCOMPARE(q.rig.box(slowAcc, MailBox::Processing).size(), filed);
        QVERIFY(slowServer.mismatches().isEmpty());
        QTRY_COMPARE(slowServer.openConnections(), 0);
    }

    void noBoundWithRateZero()
    {
        m_parts->settings.SessionMinRate = 0;
        m_parts->settings.SessionRateGrace = 1;
        ScriptedPop3Server server;
        script(server, "RETR 2");
        QVERIFY(server.listen());
        Queue q{m_parts->shared()};
        const int acc = q.rig.addAccount("slow", "p", server.port());
        q.scheduler.getMail(q.rig.accounts.idOf(acc));
        QTRY_VERIFY(server.commands().contains("RETR 2"));
        // Well past the grace and the rate the session still reads its listing.
        QTest::qWait(2500);
        QVERIFY(q.rig.connector.session(q.rig.accounts.idOf(acc))->isOpen());
        QVERIFY(!logHas(m_parts->logs, "Session too slow"));
    }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qDebug().noquote() << m_parts->logs.records(LogKind::Connector).join('\n');
    }
};

QTEST_GUILESS_MAIN(TestSlowServer)
#include "tst_slowserver.moc"
