// SPDX-License-Identifier: GPL-3.0-or-later
// The test peers themselves: a private Dovecot speaking POP3 to a plain socket, and
// the scripted server splitting, refusing, keeping silent and hanging up.
#include "DovecotFixture.h"
#include "ScriptedPop3Server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr int WaitMs = 15000; // a bound for a stuck peer, not a speed check

// A bare POP3 client; waits through the event loop so that in-process peers run.
class Client
{
public:
    // Returns false if the connection is not up within WaitMs. The greeting stays unread, so a
    // caller must take it with line() before using command(), or it would pass for the first
    // reply.
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; },
                               WaitMs);
    }
    // One line with its CR LF; empty if the peer closed or said nothing in time.
    QByteArray line()
    {
        (void)QTest::qWaitFor(
            [&] {
                // Arrivals are added to what earlier calls left over, so a reply split over
                // several writes is put together here, and bytes past the line wait for the next
                // call.
                buffer += socket.readAll();
                return buffer.contains("\r\n") ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            WaitMs);
        const qsizetype end = buffer.indexOf("\r\n");
        if (end < 0)
            return {};
        // Two more than the index keeps the CR LF: for "+OK\r\n" the index is 3 and five bytes are
        // taken.
        const QByteArray l = buffer.left(end + 2);
        buffer.remove(0, end + 2);
        return l;
    }
    // A multi-line body as sent, through its terminating ".\r\n".
    QByteArray body()
    {
        // Finds the length of the body including its terminator, or -1 while it is incomplete. A
        // body without lines is just ".\r\n" and has no CR LF before the dot, hence the separate
        // test. For "a\r\n.\r\n" the match is at 1 and the length 6. A stuffed line such as ".."
        // does not match, and the stuffing is left in the result.
        auto end = [&]() -> qsizetype {
            if (buffer.startsWith(".\r\n"))
                return 3;
            const qsizetype at = buffer.indexOf("\r\n.\r\n");
            return at < 0 ? -1 : at + 5;
        };
        (void)QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                return end() >= 0 || socket.state() == QAbstractSocket::UnconnectedState;
            },
            WaitMs);
        // Worked out again after the wait, which may also have ended by a timeout or a hang-up
        // with the body incomplete.
        const qsizetype e = end();
        if (e < 0)
            return {};
        const QByteArray b = buffer.left(e);
        buffer.remove(0, e);
        return b;
    }
    // Returns the first reply line only. After a multi-line command such as RETR, body() must be
    // called next, or the rest would be taken for the reply to the following command.
    QByteArray command(const QByteArray &cmd)
    {
        socket.write(cmd + "\r\n");
        return line();
    }
    // Everything until the peer hangs up.
    QByteArray rest()
    {
        (void)QTest::qWaitFor(
            [&] {
                buffer += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            WaitMs);
        // Takes what may still be unread once the wait is over. The exchange then empties the
        // buffer, so a second call cannot return the same bytes. After a timeout the result is
        // simply what had come so far, so an open connection is not reported.
        buffer += socket.readAll();
        return std::exchange(buffer, {});
    }

    QTcpSocket socket;
    QByteArray buffer;
};

// Returns the first part in angle brackets with the brackets, as the APOP digest covers them: "+OK
// ready <1.2@test>" gives "<1.2@test>". Empty if the greeting has none.
QByteArray apopTimestamp(const QByteArray &greeting)
{
    const auto m =
        QRegularExpression(QStringLiteral("<[^<>]+>")).match(QString::fromLatin1(greeting));
    return m.hasMatch() ? m.captured().toLatin1() : QByteArray();
}

// Processes whose command line names this Dovecot instance.
int processesOf(const DovecotFixture &d, quint16 port)
{
    const QByteArray a = QFile::encodeName(d.rootPath());
    // The slash closes the number, so that port 1100 does not also match a path with port 11001.
    const QByteArray b = "qv-dovecot-" + QByteArray::number(port) + "/";
    int n = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        QFile f(QStringLiteral("/proc/") + e + QStringLiteral("/cmdline"));
        // Entries without a readable cmdline are passed over, among them processes that ended
        // after the listing was made.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray cmd = f.readAll();
        // The arguments in cmdline are separated by zero bytes, which a QByteArray search does not
        // stop at. Either match counts the process once.
        n += cmd.contains(a) || cmd.contains(b);
    }
    return n;
}

} // namespace

// Tries out the two peers that stand in for a mail server, with Client as the other end. Qt Test
// calls init and cleanup around every test row, so each row gets a fresh DovecotFixture with its
// own users and empty mailboxes. init only prepares it; a Dovecot test starts it with
// START_DOVECOT before anything else. The scripted tests fill a ScriptedPop3Server with steps,
// then listen and connect, and compare both the bytes received and what the server recorded.
class TestPeers : public QObject
{
    Q_OBJECT

    std::unique_ptr<DovecotFixture> dovecot;

    // Logs in as alice. The order matters: the greeting is read first, so that each command gets
    // its own reply, and the first failure ends the chain.
    bool login(Client &c)
    {
        return c.connectTo(dovecot->port()) && c.line().startsWith("+OK") &&
               c.command("USER alice").startsWith("+OK") &&
               c.command("PASS s3cret").startsWith("+OK");
    }

private Q_SLOTS:
    void init()
    {
        // The pointer stays null then, so a test may touch dovecot only after START_DOVECOT has
        // had its chance to skip.
        if (!DovecotFixture::isInstalled())
            return; // the Dovecot tests skip one by one
        dovecot = std::make_unique<DovecotFixture>();
        dovecot->addUser(QStringLiteral("alice"), QStringLiteral("s3cret"));
        dovecot->addUser(QStringLiteral("bob"), QStringLiteral("pa ss"));
    }
    void cleanup() { dovecot.reset(); }

    void dovecotLogin_data();
    void dovecotLogin();
    void dovecotServesMessages_data();
    void dovecotServesMessages();
    void dovecotSession();
    void dovecotStopsEverything();

    void scriptedSplitsReplies_data();
    void scriptedSplitsReplies();
    void scriptedErrorsSilenceAndMismatches();
    void scriptedDropsMidReply();
    void scriptedClosesAfterReplyAndHandlesPipelining();
    void scriptedSecondConnectionContinuesScript();
};

// A macro because QSKIP and QVERIFY2 return from the function they stand in; inside a helper they
// would leave only the helper and the test would run on without a server.
#define START_DOVECOT()                                                                            \
    do {                                                                                           \
        if (!DovecotFixture::isInstalled())                                                        \
            QSKIP(qPrintable(DovecotFixture::notInstalledReason()));                               \
        QString error;                                                                             \
        QVERIFY2(dovecot->start(&error), qPrintable(error));                                       \
    } while (false)

void TestPeers::dovecotLogin_data()
{
    QTest::addColumn<bool>("apop");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("USER/PASS") << false << QByteArray("alice") << QByteArray("s3cret") << true;
    // Differs from the right password only in the case of the last letter.
    QTest::newRow("USER/PASS wrong")
        << false << QByteArray("alice") << QByteArray("s3creT") << false;
    // PASS takes the rest of the line as the password, so the space needs no quoting.
    QTest::newRow("USER/PASS space in password")
        << false << QByteArray("bob") << QByteArray("pa ss") << true;
    // USER is still answered with +OK for a name that does not exist; the refusal comes only at
    // PASS.
    QTest::newRow("USER/PASS unknown user")
        << false << QByteArray("carol") << QByteArray("x") << false;
    QTest::newRow("APOP") << true << QByteArray("alice") << QByteArray("s3cret") << true;
    QTest::newRow("APOP wrong") << true << QByteArray("alice") << QByteArray("secret") << false;
    QTest::newRow("APOP second user") << true << QByteArray("bob") << QByteArray("pa ss") << true;
}

void TestPeers::dovecotLogin()
{
    QFETCH(bool, apop);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    QFETCH(bool, accepted);
    START_DOVECOT();
    Client c;
    QVERIFY(c.connectTo(dovecot->port()));
    const QByteArray greeting = c.line();
    QVERIFY2(greeting.startsWith("+OK ") && greeting.endsWith(">\r\n"), greeting.constData());
    const QByteArray timestamp = apopTimestamp(greeting);
    QVERIFY2(timestamp.contains('@'), greeting.constData());
    QByteArray reply;
    if (apop) {
        // APOP sends the MD5 of the timestamp, brackets included, followed directly by the
        // password, as 32 lower-case hex digits. The timestamp differs between connections, so it
        // has to come from this greeting.
        const QByteArray digest =
            QCryptographicHash::hash(timestamp + password, QCryptographicHash::Md5).toHex();
        reply = c.command("APOP " + user + " " + digest);
    } else {
        // Expected in every USER/PASS row, also in those that are refused later.
        QCOMPARE(c.command("USER " + user).left(3), QByteArray("+OK"));
        reply = c.command("PASS " + password);
    }
    // The server's log goes into the failure message, as the reply alone seldom tells why a login
    // was refused.
    QVERIFY2(reply.startsWith(accepted ? "+OK" : "-ERR"),
             qPrintable(QString::fromLatin1(reply) + dovecot->logText()));
    if (accepted)
        QVERIFY(c.command("STAT").startsWith("+OK 0 0"));
    // A refused login leaves the connection open, so QUIT must work in both cases.
    QVERIFY(c.command("QUIT").startsWith("+OK"));
}

void TestPeers::dovecotServesMessages_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("sent");    // RETR body on the wire
    QTest::addColumn<QByteArray>("topZero"); // TOP n 0 body on the wire
    QTest::addColumn<int>("size");           // LIST size
    // The size counts CR LF for each stored LF: 10 + 2 + 2 + 4 + 2 = 20. The terminator is not
    // part of it.
    QTest::newRow("LF becomes CR LF")
        << QByteArray("Subject: a\n\nbody\n") << QByteArray("Subject: a\r\n\r\nbody\r\n.\r\n")
        << QByteArray("Subject: a\r\n\r\n.\r\n") << 20;
    QTest::newRow("CR LF kept") << QByteArray("Subject: a\r\n\r\nbody\r\n")
                                << QByteArray("Subject: a\r\n\r\nbody\r\n.\r\n")
                                << QByteArray("Subject: a\r\n\r\n.\r\n") << 20;
    // Lines that begin with a dot get a second one on the wire, but the size counts them
    // unstuffed: 6 + 2 + 3 + 4 + 4 + 5 = 24.
    QTest::newRow("dot line stuffed") << QByteArray("S: a\n\n.\n.x\n..\nend\n")
                                      << QByteArray("S: a\r\n\r\n..\r\n..x\r\n...\r\nend\r\n.\r\n")
                                      << QByteArray("S: a\r\n\r\n.\r\n") << 24;
    QTest::newRow("8-bit bytes") << QByteArray("Subject: \xcf\xf0\xe8\n\n\x80\xff\x01\n")
                                 << QByteArray("Subject: \xcf\xf0\xe8\r\n\r\n\x80\xff\x01\r\n.\r\n")
                                 << QByteArray("Subject: \xcf\xf0\xe8\r\n\r\n.\r\n") << 21;
    // Only LF ends a line here. The CR inside "x\ry" is passed on and counted as one byte, which
    // makes 13.
    QTest::newRow("lone CR passes")
        << QByteArray("S: a\n\nx\ry\n") << QByteArray("S: a\r\n\r\nx\ry\r\n.\r\n")
        << QByteArray("S: a\r\n\r\n.\r\n") << 13;
    // The wire needs a CR LF before the terminator, so one is added after "end", yet the size
    // stays 6 + 2 + 3 = 11 without it.
    QTest::newRow("no last line end")
        << QByteArray("S: a\n\nend") << QByteArray("S: a\r\n\r\nend\r\n.\r\n")
        << QByteArray("S: a\r\n\r\n.\r\n") << 11;
}

void TestPeers::dovecotServesMessages()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, topZero);
    QFETCH(int, size);
    START_DOVECOT();
    QString name;
    QVERIFY(dovecot->deliver(QStringLiteral("alice"), stored, &name));
    // Looked at before the login, since a Maildir reader moves messages out of new/ once it has
    // seen them.
    QFile file(dovecot->maildir(QStringLiteral("alice")) + QStringLiteral("/new/") + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored); // delivered byte for byte
    Client c;
    QVERIFY(login(c));
    QCOMPARE(c.command("LIST 1"), "+OK 1 " + QByteArray::number(size) + "\r\n");
    QVERIFY(c.command("RETR 1").startsWith("+OK"));
    QCOMPARE(c.body(), sent);
    // TOP with 0 lines gives the header and the blank line after it, with nothing of the body.
    QVERIFY(c.command("TOP 1 0").startsWith("+OK"));
    QCOMPARE(c.body(), topZero);
    QVERIFY(c.command("QUIT").startsWith("+OK"));
}

void TestPeers::dovecotSession()
{
    START_DOVECOT();
    const QString alice = QStringLiteral("alice");
    const QList<QByteArray> messages = {"Subject: one\n\n1\n", "Subject: two\n\n22\n",
                                        "Subject: three\n\n333\n"};
    QByteArray list;
    qsizetype total = 0;
    for (int i = 0; i < messages.size(); ++i) {
        QVERIFY(dovecot->deliver(alice, messages.at(i)));
        // Each LF goes out as CR LF and adds one byte. The first message has 16 bytes and 3 line
        // ends, so it counts 19; the others count 20 and 23, and STAT must report 62 in total.
        const qsizetype size = messages.at(i).size() + messages.at(i).count('\n'); // CR LF
        list += QByteArray::number(i + 1) + ' ' + QByteArray::number(size) + "\r\n";
        total += size;
    }
    // A message for somebody else, which must not show up in alice's figures nor be touched by her
    // deletions.
    QVERIFY(dovecot->deliver(QStringLiteral("bob"), "Subject: bob\n\nb\n"));
    QCOMPARE(dovecot->messageCount(alice), 3);
    Client c;
    QVERIFY(login(c));
    QCOMPARE(c.command("STAT"), "+OK 3 " + QByteArray::number(total) + "\r\n");
    QVERIFY(c.command("LIST").startsWith("+OK"));
    QCOMPARE(c.body(), list + ".\r\n");
    QVERIFY(c.command("UIDL").startsWith("+OK"));
    const QList<QByteArray> uidl = c.body().split('\n');
    QCOMPARE(uidl.size(), 5); // three, ".", and the empty rest
    QStringList uids;
    for (int i = 0; i < 3; ++i) {
        // Splitting at LF left the CR at the end of each line; trimmed() takes it off so that it
        // does not end up in the UID.
        const QList<QByteArray> f = uidl.at(i).trimmed().split(' ');
        QCOMPARE(f.size(), 2);
        QCOMPARE(f.at(0), QByteArray::number(i + 1));
        uids.append(QString::fromLatin1(f.at(1)));
    }
    // Three must be left, which proves that the UIDs differ from each other.
    uids.removeDuplicates();
    QCOMPARE(uids.size(), 3);
    QVERIFY(c.command("UIDL 2").startsWith("+OK 2 " + uids.at(1).toLatin1()));
    QVERIFY(c.command("RETR 2").startsWith("+OK"));
    QCOMPARE(c.body(), QByteArray("Subject: two\r\n\r\n22\r\n.\r\n"));
    QVERIFY(c.command("RETR 9").startsWith("-ERR"));
    QVERIFY(c.command("DELE 2").startsWith("+OK"));
    QVERIFY(c.command("RETR 2").startsWith("-ERR")); // deleted in this session
    QVERIFY(c.command("DELE 3").startsWith("+OK"));
    QVERIFY(c.command("RSET").startsWith("+OK")); // undoes both
    // Deleted after RSET, so this is the only mark still standing at QUIT.
    QVERIFY(c.command("DELE 1").startsWith("+OK"));
    QCOMPARE(dovecot->messageCount(alice), 3); // nothing gone before QUIT
    QVERIFY(c.command("QUIT").startsWith("+OK"));
    // Deletion takes effect with QUIT. The mailbox is counted from outside the session, so the
    // count is polled rather than read once.
    QTRY_COMPARE_WITH_TIMEOUT(dovecot->messageCount(alice), 2, WaitMs);
    QCOMPARE(dovecot->messageCount(QStringLiteral("bob")), 1);

    // A new session sees the rest, keeping their UIDs.
    Client again;
    QVERIFY(login(again));
    QVERIFY(again.command("UIDL").startsWith("+OK"));
    // Numbers are given anew in each session: the former messages 2 and 3 are now 1 and 2, while
    // their UIDs stay the same.
    QCOMPARE(again.body(),
             "1 " + uids.at(1).toLatin1() + "\r\n2 " + uids.at(2).toLatin1() + "\r\n.\r\n");
    QVERIFY(again.command("QUIT").startsWith("+OK"));
}

void TestPeers::dovecotStopsEverything()
{
    START_DOVECOT();
    // Kept from before stop(), so that both counts look for the same instance.
    const quint16 port = dovecot->port();
    Client c; // a mail process still serving a client
    QVERIFY(login(c));
    QVERIFY(processesOf(*dovecot, port) >= 3);
    dovecot->stop();
    QVERIFY(!dovecot->isRunning());
    // The client is still connected here; its mail process has to go as well, not only the master.
    QCOMPARE(processesOf(*dovecot, port), 0);
    QString error;
    QVERIFY2(dovecot->start(&error), qPrintable(error)); // and it can start again
    Client again;
    QVERIFY(login(again));
}

void TestPeers::scriptedSplitsReplies_data()
{
    QTest::addColumn<QList<qsizetype>>("splitAt");
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<int>("writes"); // for the RETR reply
    const QByteArray reply("+OK 9 octets\r\nSubject\r\n\r\n..x\r\n.\r\n");
    QTest::newRow("whole") << QList<qsizetype>{} << 0 << 0 << 1;
    // The status line is 14 bytes long, so a cut at 13 leaves its CR in one write and its LF in
    // the next.
    QTest::newRow("inside CR LF") << QList<qsizetype>{13} << 0 << 0 << 2;
    // The reply has 33 bytes. Cuts at 30 and 32 give "everything up to the dot", ".\r" and "\n",
    // three writes with 20 ms between them.
    QTest::newRow("before terminator, paused")
        << QList<qsizetype>{reply.size() - 3, reply.size() - 1} << 0 << 20 << 3;
    // 0 and 500 cut nothing off and the second 20 adds nothing. What remains is 3 and 20, giving
    // writes of 3, 17 and 13 bytes.
    QTest::newRow("unsorted, repeated, out of range")
        << QList<qsizetype>{20, 3, 20, 0, 500} << 0 << 1 << 3;
    QTest::newRow("a byte per write") << QList<qsizetype>{} << 1 << 0 << int(reply.size());
    // Chunk edges are counted from the start of the reply, not from the last cut: with the cut at
    // 5 the writes are 5, 5, 10, 10 and 3 bytes. The formula gives 4 chunks plus 1; starting
    // afresh after the cut would give only 4 writes.
    QTest::newRow("chunks of 10 and a cut")
        << QList<qsizetype>{5} << 10 << 2 << int((reply.size() + 9) / 10 + 1);
}

void TestPeers::scriptedSplitsReplies()
{
    QFETCH(QList<qsizetype>, splitAt);
    QFETCH(int, chunkSize);
    QFETCH(int, pauseMs);
    QFETCH(int, writes);
    // Must stay the same as the reply in the _data slot, whose cut positions and write counts are
    // worked out from its length.
    const QByteArray reply("+OK 9 octets\r\nSubject\r\n\r\n..x\r\n.\r\n");
    ScriptedPop3Server server;
    server.setGreeting(ScriptedPop3Server::apopGreeting("<1.2@test>"));
    server.greeting().splitAt = {4};
    server.expect("USER", "+OK\r\n");
    server.expect("PASS", "+OK\r\n");
    ScriptedPop3Server::Step &retr = server.expect("retr 1", reply);
    retr.splitAt = splitAt;
    retr.chunkSize = chunkSize;
    retr.pauseMs = pauseMs;
    QVERIFY(server.listen());
    Client c;
    QVERIFY(c.connectTo(server.port()));
    QCOMPARE(c.line(), QByteArray("+OK ready <1.2@test>\r\n"));
    QCOMPARE(c.command("USER a"), QByteArray("+OK\r\n"));
    QCOMPARE(c.command("PASS b"), QByteArray("+OK\r\n"));
    // Leaves out the writes of the greeting, itself cut in two, and of the two login replies.
    const int before = server.writeCount();
    QCOMPARE(c.command("RETR 1"), QByteArray("+OK 9 octets\r\n")); // prefix in any case
    QCOMPARE(c.body(), QByteArray("Subject\r\n\r\n..x\r\n.\r\n"));
    QCOMPARE(server.writeCount() - before, writes);
    QCOMPARE(server.commands(), (QList<QByteArray>{"USER a", "PASS b", "RETR 1"}));
    QVERIFY(server.mismatches().isEmpty());
    QVERIFY(server.isScriptDone());
}

void TestPeers::scriptedErrorsSilenceAndMismatches()
{
    ScriptedPop3Server server;
    // A command that does not fit is answered with an error and does not use up the step: STAT
    // below is refused, and UIDL still finds its reply.
    server.expect("UIDL", "-ERR not supported\r\n");
    server.expect("TOP", ""); // silence
    // An empty prefix fits any command, here NOOP.
    server.expect("", "+OK any\r\n");
    QVERIFY(server.listen());
    QSignalSpy received(&server, &ScriptedPop3Server::commandReceived);
    Client c;
    QVERIFY(c.connectTo(server.port()));
    QCOMPARE(c.line(), QByteArray("+OK ready\r\n"));
    QCOMPARE(c.command("STAT"), QByteArray("-ERR unexpected command\r\n"));
    QCOMPARE(c.command("UIDL"), QByteArray("-ERR not supported\r\n"));
    // Written directly, because command() would wait the full WaitMs for a reply that never comes.
    c.socket.write("TOP 1 0\r\n");
    // STAT, UIDL and TOP: the signal also counts the command that did not fit the script. Once it
    // has come, the server has seen TOP.
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 3, WaitMs);
    QVERIFY(c.socket.bytesAvailable() == 0 && c.buffer.isEmpty()); // nothing for TOP
    QCOMPARE(c.command("NOOP"), QByteArray("+OK any\r\n"));        // next reply is NOOP's
    QCOMPARE(c.command("QUIT"), QByteArray("-ERR unexpected command\r\n"));
    QCOMPARE(server.commands(), (QList<QByteArray>{"STAT", "UIDL", "TOP 1 0", "NOOP", "QUIT"}));
    QCOMPARE(server.mismatches(), (QStringList{QStringLiteral("expected \"UIDL\", got \"STAT\""),
                                               QStringLiteral("after the script: \"QUIT\"")}));
}

void TestPeers::scriptedDropsMidReply()
{
    ScriptedPop3Server server;
    // "+OK\r\n" is 5 bytes and "line one" 8, so byte 14 is the CR and its LF is never sent.
    server.expect("RETR", "+OK\r\nline one\r\nline two\r\n.\r\n").dropAfter = 14; // inside a CR LF
    QVERIFY(server.listen());
    QSignalSpy gone(&server, &ScriptedPop3Server::clientDisconnected);
    Client c;
    QVERIFY(c.connectTo(server.port()));
    QCOMPARE(c.line(), QByteArray("+OK ready\r\n"));
    c.socket.write("RETR 1\r\n");
    QCOMPARE(c.rest(), QByteArray("+OK\r\nline one\r"));
    QCOMPARE(gone.size(), 1);
    // Shows that the server hung up; rest() alone would return the same bytes after a timeout.
    QCOMPARE(server.openConnections(), 0);

    // A greeting that never comes: the line just ends.
    ScriptedPop3Server mute;
    // A drop after 0 bytes closes the connection without sending anything.
    mute.greeting().dropAfter = 0;
    QVERIFY(mute.listen());
    Client d;
    QVERIFY(d.connectTo(mute.port()));
    QCOMPARE(d.rest(), QByteArray());
    // Counts connections ever accepted, so the closed one is still in it.
    QCOMPARE(mute.connectionCount(), 1);
}

void TestPeers::scriptedClosesAfterReplyAndHandlesPipelining()
{
    ScriptedPop3Server server;
    // One byte per write with a pause makes this reply slow enough for the later commands to
    // arrive while it is still going out.
    ScriptedPop3Server::Step &user = server.expect("USER", "+OK user\r\n");
    user.chunkSize = 1;
    user.pauseMs = 1;
    server.expect("PASS", "+OK pass\r\n");
    server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
    QVERIFY(server.listen());
    Client c;
    QVERIFY(c.connectTo(server.port()));
    QCOMPARE(c.line(), QByteArray("+OK ready\r\n"));
    // Sent together: PASS waits until USER's slow reply is out.
    c.socket.write("USER a\r\nPASS b\nQUIT\r\n");
    // The replies come whole and in the order of the commands, and the server closes after the
    // last. PASS ended in a bare LF, which is accepted as a line end too.
    QCOMPARE(c.rest(), QByteArray("+OK user\r\n+OK pass\r\n+OK bye\r\n"));
    QCOMPARE(server.commands(), (QList<QByteArray>{"USER a", "PASS b", "QUIT"}));
    QVERIFY(server.isScriptDone());
}

void TestPeers::scriptedSecondConnectionContinuesScript()
{
    ScriptedPop3Server server;
    // Ends the first connection but not the script; the next connection goes on with the second
    // step.
    server.expect("USER", "+OK\r\n").closeAfter = true;
    server.expect("USER", "+OK again\r\n");
    QVERIFY(server.listen());
    Client first;
    QVERIFY(first.connectTo(server.port()));
    first.socket.write("USER a\r\n");
    // The greeting was not read beforehand, so it comes first in what is left.
    QCOMPARE(first.rest(), QByteArray("+OK ready\r\n+OK\r\n"));
    Client second;
    QVERIFY(second.connectTo(server.port()));
    QCOMPARE(second.line(), QByteArray("+OK ready\r\n"));
    QCOMPARE(second.command("USER a"), QByteArray("+OK again\r\n"));
    QCOMPARE(server.connectionCount(), 2);
    QVERIFY(server.isScriptDone());
}

QTEST_GUILESS_MAIN(TestPeers)
#include "tst_peers.moc"
