// SPDX-License-Identifier: GPL-3.0-or-later
// Over sockets, against the scripted server: each response code of a refused
// login with the capabilities that go with it, and kept mail on a server
// that renumbers its messages between checks.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "GlobalSettings.h"
#include "LoginGuard.h"
#include "Logs.h"
#include "RetrievalRig.h"
#include "ScriptedPop3Server.h"

#include <QTest>

class TestKeepMailScripted : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

    const QDateTime t0 = QDateTime(QDate(2026, 12, 1), QTime(9, 0, 0));

private Q_SLOTS:
    void init() { m_parts = std::make_unique<LocalConnectorParts>(); }

    void responseCodes_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("pauseSecs");
        using R = LoginWait::Reason;
        QTest::newRow("plain") << QByteArray("-ERR no\r\n") << int(R::Refused) << 0;
        QTest::newRow("AUTH") << QByteArray("-ERR [AUTH] no\r\n") << int(R::Refused) << 0;
        QTest::newRow("SYS/PERM") << QByteArray("-ERR [SYS/PERM] off\r\n") << int(R::Permanent)
                                  << 0;
        QTest::newRow("SYS/TEMP") << QByteArray("-ERR [SYS/TEMP] db\r\n") << int(R::Later) << 60;
        QTest::newRow("IN-USE") << QByteArray("-ERR [IN-USE] busy\r\n") << int(R::Later) << 60;
        QTest::newRow("LOGIN-DELAY")
            << QByteArray("-ERR [LOGIN-DELAY] wait\r\n") << int(R::Later) << 300;
    }
    void responseCodes()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, reason);
        QFETCH(int, pauseSecs);
        ScriptedPop3Server server;
        server.setCapaReply("+OK\r\nUSER\r\nRESP-CODES\r\nLOGIN-DELAY 300\r\nUIDL\r\n.\r\n");
        server.expect("USER", "+OK\r\n");
        server.expect("PASS", reply);
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        rig.connector.setClock([this] { return t0; });
        const int acc = rig.addAccount("u", "p", server.port());
        QVERIFY(rig.check(acc, 10000));
        const ServerInfo &a = rig.accounts.At(acc);
        QCOMPARE(int(a.Wait.reason), reason);
        QCOMPARE(a.Wait.loginDelaySecs, 300);
        if (pauseSecs > 0)
            QCOMPARE(t0.secsTo(a.Wait.until), qint64(pauseSecs));
        QVERIFY(!LoginGuard::mayStartAutomatically(a.Wait, t0.addSecs(30)));
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
        // One line and one event say why.
        int said = 0;
        for (const QByteArray &e : a.EventList)
            said += e.contains("automatic") ? 1 : 0;
        QCOMPARE(said, 1);
    }

    // Kept A and B; the phone deletes A, so B is 1 and a new C is 2. Only C
    // is downloaded, nothing is deleted, and A is forgotten.
    void keptMailOnARenumberingServer()
    {
        ScriptedPop3Server server;
        server.setCapaReply("+OK\r\nUIDL\r\nEXPIRE 1\r\n.\r\n");
        const auto session = [&server](const QByteArray &stat, const QByteArray &uidl,
                                       const QByteArray &list, const QList<int> &retrieve) {
            server.expect("USER", "+OK\r\n");
            server.expect("PASS", "+OK\r\n");
            server.expect("STAT", stat);
            server.expect("UIDL", uidl);
            server.expect("LIST", list);
            for (int n : retrieve) {
                const QByteArray num = QByteArray::number(n);
                server.expect("TOP " + num + " 0", "+OK\r\nSubject: " + num + "\r\n\r\n.\r\n");
                server.expect("RETR " + num, "+OK\r\nSubject: " + num + "\r\n\r\nbody\r\n.\r\n");
            }
            server.expect("QUIT", "+OK\r\n").closeAfter = true;
        };
        session("+OK 2 80\r\n", "+OK\r\n1 A\r\n2 B\r\n.\r\n", "+OK\r\n1 40\r\n2 40\r\n.\r\n",
                {1, 2});
        session("+OK 2 80\r\n", "+OK\r\n1 B\r\n2 C\r\n.\r\n", "+OK\r\n1 40\r\n2 40\r\n.\r\n", {2});
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        rig.connector.setClock([this] { return t0; });
        const int acc = rig.addAccount("u", "p", server.port());
        AccountSettings s = rig.accounts.At(acc).Settings;
        s.MessOnServer = 2;
        s.LeaveDays = 5;
        rig.accounts.UpdateAccount(acc, s);
        QVERIFY(rig.check(acc, 10000));
        QVERIFY(rig.check(acc, 10000));
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        QVERIFY(server.isScriptDone());
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
        for (const QByteArray &c : server.commands())
            QVERIFY2(!c.startsWith("DELE"), c.constData());
        QCOMPARE(rig.accounts.At(acc).ServerExpireDays, 1);
        int expire = 0;
        for (const QByteArray &r : m_parts->logs.records(LogKind::Connector))
            expire += r.contains("(EXPIRE)") ? 1 : 0;
        QCOMPARE(expire, 1);
    }
};

QTEST_GUILESS_MAIN(TestKeepMailScripted)
#include "tst_keepmailscripted.moc"
