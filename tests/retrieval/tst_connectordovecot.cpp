// SPDX-License-Identifier: GPL-3.0-or-later
// Real sessions over sockets: against Dovecot, and against a scripted server
// for what Dovecot will not do (silence, a connection dropped mid-message).
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "RetrievalRig.h"
#include "ScriptedPop3Server.h"
#include "TransferForm.h"

#include <QTcpServer>
#include <QTest>
#include <algorithm>

namespace {

// Runs whole mail checks over real sockets and compares what was filed with what the server held.
// The Dovecot tests deliver messages, call rig.check() and then look at the box, the server's
// count and the queue; they are skipped where Dovecot is not installed. The scripted tests lay
// down the expected commands and their replies before listen(), so that the session's order of
// commands is checked too. Settings and logs come from m_parts, which is new for each test. These
// three messages bring lines that start with dots, bytes above 127 and a missing final line end.
const QList<QByteArray> kMessages = {
    "From: a@example.org\r\nSubject: dots\r\n\r\n.\r\n..\r\n.leading\r\nend\r\n",
    "From: b@example.org\r\nSubject: \xcf\xf0\xe8\xe2\xe5\xf2\r\n\r\n\xff\xfe\x80 8-bit\r\n",
    "From: c@example.org\r\n\r\nno final line end",
};

} // namespace

class TestConnectorDovecot : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

    // Gives a running server with the one account the tests use, or null with the reason as a
    // warning. QVERIFY returns without a value and so cannot stand in here; callers must check the
    // pointer themselves.
    std::unique_ptr<DovecotFixture> startDovecot()
    {
        auto d = std::make_unique<DovecotFixture>();
        d->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        QString error;
        if (!d->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return d;
    }

private Q_SLOTS:
    // Qt Test calls this before every test function and every data row. Each rig is a local of its
    // test, so it is gone before the parts it was given are replaced.
    void init() { m_parts = std::make_unique<LocalConnectorParts>(); }

    void sessionFilesEveryMessage_data()
    {
        // The test casts this number to AuthType, so the rows rely on the values of that enum.
        QTest::addColumn<int>("authType");
        QTest::newRow("USER/PASS") << 0;
        QTest::newRow("APOP") << 1;
    }
    void sessionFilesEveryMessage()
    {
        QFETCH(int, authType);
        // Asked before the start, so that a missing Dovecot counts as a skip while one that fails
        // to start counts as a failure.
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        for (const QByteArray &m : kMessages)
            QVERIFY(dovecot->deliver(QStringLiteral("alice"), m));
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("alice", "secret", dovecot->port(), AuthType(authType));
        QVERIFY(rig.check(acc));
        const QList<QByteArray> filed = rig.box(acc, MailBox::Processing);
        QCOMPARE(filed.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(filed[i], transferForm(kMessages[i]));
        // POP3 removes marked messages only at QUIT, so an empty mailbox shows both that the
        // session deleted what it filed and that it ended in order.
        QCOMPARE(dovecot->messageCount(QStringLiteral("alice")), 0);
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
        QVERIFY(rig.accounts.At(acc).EventList.last().endsWith("Session completed successfully"));

        // A second check finds nothing new and files nothing twice.
        QVERIFY(rig.check(acc));
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 3);
    }

    void largeMessageStreamsToTheBox()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        QByteArray big = "From: big@example.org\r\nSubject: 30 MB\r\n\r\n";
        const QByteArray line = QByteArray(76, 'x') + "\r\n";
        // Each line is 78 bytes, so the loop stops at most 77 bytes past 31457280.
        while (big.size() < 30 * 1024 * 1024)
            big += line;
        big += ".dot line at the end\r\n";
        QVERIFY(dovecot->deliver(QStringLiteral("alice"), big));
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("alice", "secret", dovecot->port());
        QVERIFY(rig.check(acc, 120000));
        const QList<QByteArray> filed = rig.box(acc, MailBox::Processing);
        QCOMPARE(filed.size(), 1);
        QCOMPARE(filed[0].size(), big.size() + 4); // one dot stuffed, ".\r\n" added
        QVERIFY(filed[0] == transferForm(big));
        // The counter matches the filed bytes exactly, stuffed dot and end line included; status
        // lines, listings and the header fetched by TOP are not in it.
        QCOMPARE(m_parts->settings.Stats.BytesIn.load(), qint64(filed[0].size()));
    }

    void limitedSessionsResumeWithoutDuplicates()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        GlobalSettings &s = m_parts->settings;
        s.UseSessionsLimits = true;
        s.UseLimitMessCount = true;
        s.LimitNumMess = 1;
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        for (const QByteArray &m : kMessages)
            QVERIFY(dovecot->deliver(QStringLiteral("alice"), m));
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("alice", "secret", dovecot->port());
        int sessions = 0;
        // The bound of 10 ends the loop if the sessions never empty the mailbox.
        while (dovecot->messageCount(QStringLiteral("alice")) > 0 && sessions < 10) {
            QVERIFY(rig.check(acc));
            ++sessions;
            if (sessions == 1) {
                QVERIFY(rig.queue.IsQueued(
                    rig.accounts.idOf(acc))); // incomplete: waits for the next tick
                QCOMPARE(dovecot->messageCount(QStringLiteral("alice")), 3);
            }
        }
        // Three messages at one for each session take four sessions, because a session that stops
        // at the limit leaves its message on the server: all three are still there after the
        // first, and only the fourth finds the mailbox emptied. Filing exactly three shows that
        // the leftovers were not brought again.
        QCOMPARE(sessions, 4);
        const QList<QByteArray> filed = rig.box(acc, MailBox::Processing);
        QCOMPARE(filed.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(filed[i], transferForm(kMessages[i]));
    }

    // Dovecot lists PIPELINING: the session keeps a window of commands in
    // flight, files every message once and in order, and a filter's
    // deletion in the middle of the window is Dovecot's too.
    void pipelinedSessionWithDovecot()
    {
        if (!DovecotFixture::isInstalled())
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));
        m_parts->logs.setLimit(std::nullopt); // every line, to look at their order
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        QList<QByteArray> messages;
        for (int i = 1; i <= 40; ++i) {
            QByteArray m = "From: s" + QByteArray::number(i) +
                           "@example.org\r\nSubject: " + QByteArray::number(i) + "\r\n\r\n";
            for (int l = 0; l < i * 7; ++l)
                m += (l % 9 ? "text " : ".dot ") + QByteArray::number(l) + "\r\n";
            messages.append(m);
            QVERIFY(dovecot->deliver(QStringLiteral("alice"), m));
        }
        // Matches the sender and not the message number, since the number Dovecot gives to this
        // message is not known beforehand.
        struct DeleteS13 : ConnectorStages
        {
            FilterAction evaluateFilters(const ServerMessage &m) override
            {
                return m.header.contains("From: s13@") ? FilterAction::Delete : FilterAction::None;
            }
        };
        RetrievalRig rig{m_parts->shared()};
        rig.connector.setStages(std::make_shared<DeleteS13>());
        const int acc = rig.addAccount("alice", "secret", dovecot->port());
        QVERIFY(rig.check(acc));
        QVERIFY(rig.connector.session(rig.accounts.idOf(acc))->pipelining());
        // Dovecot numbers the messages in its own order.
        QList<QByteArray> filed = rig.box(acc, MailBox::Processing);
        QList<QByteArray> expected;
        // Leaves 39 of the 40 messages: the filtered one must be missing from the box, and the
        // count of 0 below shows that it left the server as well.
        for (const QByteArray &m : std::as_const(messages)) {
            if (!m.startsWith("From: s13@"))
                expected.append(transferForm(m));
        }
        // Sorting takes the server's numbering out of the comparison; a message filed twice or
        // lost still makes the lists differ.
        std::sort(filed.begin(), filed.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(filed, expected);
        QCOMPARE(dovecot->messageCount(QStringLiteral("alice")), 0);
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
        QVERIFY(rig.accounts.At(acc).EventList.last().endsWith("Session completed successfully"));
        // Headers went out ahead of the bodies: a second TOP before the first RETR's reply.
        const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
        // Gives the index of the first record that ends with the text, or the size of the log if
        // none does. A line missing on the left of the comparisons below therefore makes them
        // fail.
        const auto at = [&log](const char *text) {
            return std::find_if(log.begin(), log.end(),
                                [text](const QByteArray &r) { return r.endsWith(text); }) -
                   log.begin();
        };
        QVERIFY(at(">> TOP 2 0") < at("message received"));
        // Here 13 is the server's number, not the sender s13. Every message is deleted in the end,
        // so this line is due whichever message has the number.
        QVERIFY(at(">> DELE 13") < at(">> QUIT"));
    }

    // The same script over a socket: a server without PIPELINING never sees
    // a command before its previous reply; one that lists it may answer the
    // commands that came together in one write.
    void scriptedServerWithAndWithoutPipelining_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::newRow("without") << false;
        QTest::newRow("with, replies in one write") << true;
    }
    void scriptedServerWithAndWithoutPipelining()
    {
        QFETCH(bool, pipelining);
        const QByteArray one = "From: a@example.org\r\n\r\nbody one\r\n";
        const QByteArray two = "From: b@example.org\r\n\r\n.dotted\r\n";
        ScriptedPop3Server server;
        if (pipelining) {
            server.setCapaReply("+OK\r\nUIDL\r\nTOP\r\nPIPELINING\r\n.\r\n");
            server.setOneWritePerBatch(true);
        }
        // A step names only the start of the command it waits for: "USER" also takes "USER u".
        server.expect("USER", "+OK\r\n");
        server.expect("PASS", "+OK\r\n");
        server.expect("STAT", "+OK 2 80\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 40\r\n2 40\r\n.\r\n");
        server.expect("TOP 1 0", "+OK\r\nFrom: a@example.org\r\n\r\n.\r\n");
        // The header of message 2 is asked for before the reply to RETR 1 has been dealt with,
        // whereas DELE 1 has to wait until message 1 is in. So TOP 2 0 overtakes DELE 1 here, and
        // follows it when each reply is awaited.
        if (pipelining) {
            server.expect("RETR 1", "+OK\r\n" + transferForm(one));
            server.expect("TOP 2 0", "+OK\r\nFrom: b@example.org\r\n\r\n.\r\n");
            server.expect("DELE 1", "+OK\r\n");
        } else {
            server.expect("RETR 1", "+OK\r\n" + transferForm(one));
            server.expect("DELE 1", "+OK\r\n");
            server.expect("TOP 2 0", "+OK\r\nFrom: b@example.org\r\n\r\n.\r\n");
        }
        server.expect("RETR 2", "+OK\r\n" + transferForm(two));
        server.expect("DELE 2", "+OK\r\n");
        // expect() returns the step it added, so its options can be set in the same statement.
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        QVERIFY(rig.check(acc, 10000));
        // Comes before the check for the script's end, so that a wrong command is reported by its
        // text; the second check catches a session that stopped early without a wrong command.
        QVERIFY2(server.mismatches().isEmpty(), qPrintable(server.mismatches().join(u'\n')));
        QVERIFY(server.isScriptDone());
        // CAPA has no step of its own: the server answers it outside the script but still records
        // it.
        QCOMPARE(server.commands().value(0), QByteArray("CAPA"));
        // Both ways are checked: at least one command must come ahead with pipelining, and none
        // without it.
        QCOMPARE(server.commandsAhead() > 0, pipelining);
        const QList<QByteArray> filed = rig.box(acc, MailBox::Processing);
        QCOMPARE(filed.size(), 2);
        QCOMPARE(filed[0], transferForm(one));
        QCOMPARE(filed[1], transferForm(two));
        QVERIFY(rig.accounts.At(acc).EventList.last().endsWith("Session completed successfully"));
    }

    void silentServerTimesOut()
    {
        m_parts->settings.ConnectorTimeout = 1;
        ScriptedPop3Server server;
        server.setGreeting({}); // says nothing at all
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        // True says that the check came to its end, not that it brought mail; how it went is read
        // from the account and the log.
        QVERIFY(rig.check(acc, 10000));
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
        const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
        QVERIFY(std::any_of(log.begin(), log.end(),
                            [](const QByteArray &r) { return r.endsWith("Disconnected"); }));
    }

    void connectionDroppedInRetrKeepsMessageOnServer()
    {
        ScriptedPop3Server server;
        server.expect("USER", "+OK\r\n");
        server.expect("PASS", "+OK\r\n");
        server.expect("STAT", "+OK 2 200\r\n");
        server.expect("UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n");
        server.expect("LIST", "+OK\r\n1 100\r\n2 100\r\n.\r\n");
        server.expect("TOP 1", "+OK\r\nFrom: x\r\n\r\n.\r\n");
        // The first 20 bytes are 5 for the status line, 9 for the header line, 2 for the blank
        // line and the 4 of "body", so the cut falls inside the body and no end line is seen.
        server.expect("RETR 1", "+OK\r\nFrom: x\r\n\r\nbody that never ends\r\n").dropAfter = 20;
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        QVERIFY(rig.check(acc, 10000));
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), 0);
        QVERIFY(rig.queue.IsQueued(rig.accounts.idOf(acc))); // incomplete: tried again later
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
        QVERIFY(!server.commands().contains("DELE 1"));
    }

    void refusedConnectionIsASocketError()
    {
        // Listening without a port number makes the system pick a free one. It must be read before
        // close(), after which serverPort() gives 0; then nothing listens there and the connection
        // is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", port);
        QVERIFY(rig.check(acc, 10000));
        // Unlike a connection lost in the middle of a message, a refused one leaves no started
        // work to be queued for.
        QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
        QVERIFY(rig.accounts.At(acc).EventList.last().contains("Error checking mail: "));
    }
};

// Sets up a QCoreApplication, which gives the sockets their event loop without needing a display.
QTEST_GUILESS_MAIN(TestConnectorDovecot)
#include "tst_connectordovecot.moc"
