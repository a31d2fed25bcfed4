// SPDX-License-Identifier: GPL-3.0-or-later
// Real sessions over sockets against a scripted server that breaks the
// protocol the ways servers do: a body with a lone "." sent as it is, a STAT
// reply that does not parse, a listing that names a message the server does
// not have, a body far longer than LIST said.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "RetrievalRig.h"
#include "ScriptedPop3Server.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

QByteArray fileIn(const ServerInfo &account, const char *name)
{
    QFile f(QDir(account.Settings.Directory).filePath(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void putIn(const ServerInfo &account, const char *name, const QByteArray &bytes)
{
    QFile f(QDir(account.Settings.Directory).filePath(QLatin1String(name)));
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

void logIn(ScriptedPop3Server &server)
{
    server.expect("USER", "+OK\r\n");
    server.expect("PASS", "+OK\r\n");
}

} // namespace

class TestConnectorHostile : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

private Q_SLOTS:
    void init() { m_parts = std::make_unique<LocalConnectorParts>(); }

    // The rest of the body after the early "." comes with it, or after the
    // client has sent its next command: either way the session ends without
    // QUIT, and message 2 is not recorded as handled, so that the next
    // session does not delete it unseen.
    void unstuffedDotInABody_data()
    {
        QTest::addColumn<bool>("restLater");
        QTest::newRow("rest in the same write") << false;
        QTest::newRow("rest after the next command") << true;
    }
    void unstuffedDotInABody()
    {
        QFETCH(bool, restLater);
        const QByteArray early = "+OK\r\nFrom: b\r\n\r\nline\r\n.\r\n";
        ScriptedPop3Server server;
        logIn(server);
        server.expect("STAT", "+OK 2 80\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n");
        server.expect("TOP 1 0", "+OK\r\nFrom: a\r\n\r\n.\r\n");
        server.expect("RETR 1", "+OK\r\nFrom: a\r\n\r\nbody\r\n.\r\n");
        server.expect("DELE 1", "+OK\r\n");
        server.expect("TOP 2 0", "+OK\r\nFrom: b\r\n\r\n.\r\n");
        ScriptedPop3Server::Step &body = server.expect("RETR 2", early + "more\r\n.\r\n");
        if (restLater) {
            body.splitAt = {early.size()};
            body.pauseMs = 300;
            server.expect("DELE 2", "+OK\r\n");
        }
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        QVERIFY(rig.check(acc, 10000));
        const ServerInfo &account = rig.accounts.At(acc);
        QVERIFY(!server.commands().contains("QUIT"));
        QCOMPARE(fileIn(account, "ServerUIDL.log"), QByteArray("1 a\r\n"));
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc))); // not tried again at once
        QVERIFY(!account.MailboxLocked);
        int faults = 0;
        for (const QByteArray &e : account.EventList)
            faults += e.contains("Protocol error: ") ? 1 : 0;
        QCOMPARE(faults, 1);
    }

    // The same server checked again and again: message 2 is filed at most
    // once (never when its early end is seen before filing), it is never
    // deleted, and the later checks pass it by and end in order.
    void unstuffedDotInLaterSessions_data() { unstuffedDotInABody_data(); }
    void unstuffedDotInLaterSessions()
    {
        QFETCH(bool, restLater);
        const QByteArray early = "+OK\r\nFrom: b\r\n\r\nline\r\n.\r\n";
        ScriptedPop3Server server;
        logIn(server);
        server.expect("STAT", "+OK 2 80\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n");
        server.expect("TOP 1 0", "+OK\r\nFrom: a\r\n\r\n.\r\n");
        server.expect("RETR 1", "+OK\r\nFrom: a\r\n\r\nbody\r\n.\r\n");
        server.expect("DELE 1", "+OK\r\n");
        server.expect("TOP 2 0", "+OK\r\nFrom: b\r\n\r\n.\r\n");
        ScriptedPop3Server::Step &body = server.expect("RETR 2", early + "more\r\n.\r\n");
        if (restLater) {
            body.splitAt = {early.size()};
            body.pauseMs = 300;
            server.expect("DELE 2", "+OK\r\n");
        }
        // Nothing was deleted: message 1 is a leftover, message 2 is passed
        // by; then it is all the server holds, and is passed by again.
        logIn(server);
        server.expect("STAT", "+OK 2 80\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n");
        server.expect("DELE 1", "+OK\r\n");
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        logIn(server);
        server.expect("STAT", "+OK 1 40\r\n");
        server.expect("UIDL", "+OK\r\n1 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n.\r\n");
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        for (int check = 0; check < 3; ++check)
            QVERIFY(rig.check(acc, 10000));
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        QVERIFY(server.isScriptDone());
        int filedB = 0;
        for (const QByteArray &m : rig.box(acc, MailBox::Processing))
            filedB += m.contains("From: b") ? 1 : 0;
        QCOMPARE(filedB, restLater ? 1 : 0);
        QCOMPARE(server.commands().count("DELE 2"), restLater ? 1 : 0); // never followed by QUIT
        const ServerInfo &account = rig.accounts.At(acc);
        QCOMPARE(fileIn(account, "KeptUIDL.log"), QByteArray("2 b\r\n"));
        int named = 0;
        for (const QByteArray &line : m_parts->logs.records(LogKind::Connector))
            named += line.contains("(UIDL b)") ? 1 : 0;
        QCOMPARE(named, 1);
        QVERIFY(account.EventList.last().endsWith("Session completed successfully"));
        // A check that passes by all there is ended its work: it is not
        // queued again at once, to list the same mailbox every second.
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
    }

    // A header with a lone "." line (a message can be made so) ends its TOP
    // reply early in the same way: the message stays on the server and the
    // next check passes it by instead of ending there again.
    void unstuffedDotInAHeader()
    {
        ScriptedPop3Server server;
        logIn(server);
        server.expect("STAT", "+OK 2 80\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n");
        server.expect("TOP 1 0", "+OK\r\nFrom: a\r\n.\r\nTo: b\r\n\r\n.\r\n");
        logIn(server);
        server.expect("STAT", "+OK 2 80\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n");
        server.expect("TOP 2 0", "+OK\r\nFrom: b\r\n\r\n.\r\n");
        server.expect("RETR 2", "+OK\r\nFrom: b\r\n\r\ntwo\r\n.\r\n");
        server.expect("DELE 2", "+OK\r\n");
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        QVERIFY(rig.check(acc, 10000));
        QVERIFY(!server.commands().contains("QUIT"));
        QVERIFY(rig.check(acc, 10000));
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        QVERIFY(server.isScriptDone());
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 1);
        QCOMPARE(fileIn(rig.accounts.At(acc), "KeptUIDL.log"), QByteArray("1 a\r\n"));
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
    }

    void unreadableStatKeepsTheBookkeeping()
    {
        ScriptedPop3Server server;
        logIn(server);
        server.expect("STAT", "+OK garbage\r\n");
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        putIn(rig.accounts.At(acc), "ServerUIDL.log", "1 handled\r\n");
        QVERIFY(rig.check(acc, 10000));
        const ServerInfo &account = rig.accounts.At(acc);
        QCOMPARE(fileIn(account, "ServerUIDL.log"), QByteArray("1 handled\r\n"));
        QVERIFY(!server.commands().contains("QUIT"));
        QVERIFY(account.EventList.last().endsWith(
            "Protocol error: STAT reply does not parse: +OK garbage"));
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
    }

    // UIDL names message 2, which the server refuses at TOP and RETR: the
    // session skips it, brings message 3 and deletes the leftover before QUIT.
    void listedNumberTheServerDoesNotHave()
    {
        ScriptedPop3Server server;
        logIn(server);
        server.expect("STAT", "+OK 3 120\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 old\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n3 40\r\n4 40\r\n.\r\n");
        server.expect("TOP 1 0", "+OK\r\nFrom: a\r\n\r\n.\r\n");
        server.expect("RETR 1", "+OK\r\nFrom: a\r\n\r\none\r\n.\r\n");
        server.expect("DELE 1", "+OK\r\n");
        server.expect("TOP 2 0", "-ERR no such message\r\n");
        server.expect("RETR 2", "-ERR no such message\r\n");
        server.expect("RETR 3", "+OK\r\nFrom: c\r\n\r\nthree\r\n.\r\n");
        server.expect("DELE 3", "+OK\r\n");
        server.expect("DELE 4", "+OK\r\n");
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        putIn(rig.accounts.At(acc), "ServerUIDL.log", "7 old\r\n");
        QVERIFY(rig.check(acc, 10000));
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        QVERIFY(server.isScriptDone());
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 2);
        const ServerInfo &account = rig.accounts.At(acc);
        QVERIFY(account.EventList.join('\n').contains(
            "Error retrieve message 2 (b); skipped in this session"));
        QVERIFY(account.EventList.last().endsWith("Session completed successfully"));
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
    }

    // LIST says 141 bytes and the body goes on for megabytes: the session
    // ends once it passes twice that and the margin, nothing filed or deleted.
    void bodyFarLongerThanListed()
    {
        QByteArray body = "+OK\r\nFrom: a\r\n\r\n";
        while (body.size() < 4 * 1024 * 1024)
            body += QByteArray(78, 'x') + "\r\n";
        ScriptedPop3Server server;
        logIn(server);
        server.expect("STAT", "+OK 1 141\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 141\r\n.\r\n");
        server.expect("TOP 1 0", "+OK\r\nFrom: a\r\n\r\n.\r\n");
        server.expect("RETR 1", body + ".\r\n").chunkSize = 64 * 1024;
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        QVERIFY(rig.check(acc, 20000));
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 0);
        QVERIFY(!server.commands().contains("DELE 1"));
        QVERIFY(!server.commands().contains("QUIT"));
        const ServerInfo &account = rig.accounts.At(acc);
        QVERIFY(account.EventList.last().contains("Message 1 is longer than its size allows"));
        QVERIFY(account.CurrentReceived <= 2 * 141 + ConnectorSession::kBodyMargin);
        QCOMPARE(fileIn(account, "ServerUIDL.log"), QByteArray(""));
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
    }
};

QTEST_GUILESS_MAIN(TestConnectorHostile)
#include "tst_connectorhostile.moc"
