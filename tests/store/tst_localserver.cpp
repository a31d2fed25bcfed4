// SPDX-License-Identifier: GPL-3.0-or-later
// The local POP3 server over real sockets: real mail clients, the local-only
// rule, the connection limit, the throttle on wrong passwords, the idle timer, the mailbox lock
// against the scheduler, a 100 MB message beside other clients, start-up failures.
#include "Charset.h"
#include "Connector.h"
#include "ConnectorParts.h"
#include "LocalServerTestUtil.h"
#include "QUEUE_CLASS.h"
#include "Scheduler.h"
#include "Translation.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <map>

using namespace LocalServerTestUtil;

namespace {

// Reads one line from a raw client socket, serving the event loop meanwhile.
QByteArray readLine(QTcpSocket &s)
{
    // The wait ends on a full line, on a closed socket or after 20 seconds. The loop runs events
    // because the socket gets its data through them.
    QDeadlineTimer deadline(20000);
    while (!s.canReadLine() && !deadline.hasExpired() && s.state() != QTcpSocket::UnconnectedState)
        QTest::qWait(5);
    // If the wait ended without a full line, this gives the part that arrived or nothing, so the
    // caller's comparison fails instead of hanging.
    return s.readLine();
}

// Tells whether the socket reached the unconnected state within 20 seconds. Call connectToHost
// first: a socket that has not begun to connect counts as closed at once. Bytes that came before
// the close stay buffered, so a test can still read the server's parting line afterwards.
bool waitClosed(QTcpSocket &s)
{
    QDeadlineTimer deadline(20000);
    while (s.state() != QTcpSocket::UnconnectedState && !deadline.hasExpired())
        QTest::qWait(5);
    return s.state() == QTcpSocket::UnconnectedState;
}

} // namespace

// Each test row gets its own accounts and, through startServer, its own server on a fresh port.
// Settings that the server is to start with are changed before startServer; accounts may also be
// added while it runs.
class TestLocalServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<Accounts> m_accounts;
    // Declared after m_accounts, so that even without cleanup it would be destroyed before the
    // account list it was given.
    std::unique_ptr<LocalServer> m_server;
    // Stands in for the engine's queue: one hook appends the ids the server hands over, the other
    // answers from this list, so an id counts as queued once it has been appended.
    QList<AccountId> m_enqueued;
    quint16 m_port = 0;

    // Looks for a part of a record, so that callers can leave out what varies. The logs are new
    // for each test, hence a match cannot come from an earlier one.
    bool logHas(const QByteArray &text) const
    {
        for (const QByteArray &r : m_accounts->logs.records(LogKind::Server)) {
            if (r.contains(text))
                return true;
        }
        return false;
    }

    void startServer()
    {
        m_server = std::make_unique<LocalServer>(
            m_accounts->list, m_accounts->shared(),
            LocalServer::Hooks{[this](AccountId a) { return m_enqueued.contains(a); },
                               [this](AccountId a) { m_enqueued.append(a); },
                               {}});
        // The probe socket is closed when freePort returns, which leaves the number for the server
        // to bind. If no port was found the number is 0, which Start refuses, and the check below
        // fails.
        m_port = freePort();
        QVERIFY(m_server->Start(m_port));
    }

    // Sends USER and PASS in one write and takes exactly three lines: greeting, USER reply, PASS
    // reply. The next readLine in the test therefore belongs to the test's own next command. The
    // account must already be in the list with no other session holding its mailbox.
    void connectAndLogin(QTcpSocket &s, const QByteArray &user, const QByteArray &password)
    {
        s.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(readLine(s).startsWith("+OK Quorvel"));
        s.write("USER " + user + "\r\nPASS " + password + "\r\n");
        QVERIFY(readLine(s).startsWith("+OK User name accepted"));
        QVERIFY(readLine(s).startsWith("+OK Mailbox open"));
    }

private Q_SLOTS:
    void init()
    {
        m_accounts = std::make_unique<Accounts>();
        // Ids from the previous test's list must not make an account of the new list look queued.
        m_enqueued.clear();
    }

    void cleanup()
    {
        // The server goes first, since it works on the list, logs and state that the next line
        // destroys. A test that skipped before making a server leaves a null pointer here, which
        // reset accepts.
        m_server.reset();
        m_accounts.reset();
    }

    void startLogsAndPortTaken()
    {
        startServer();
        QVERIFY(logHas("Local server is active on port " + QByteArray::number(m_port)));
        QVERIFY(logHas("Listening: "));
        // The second server writes to the same logs as the first, so logHas sees its failure too.
        // Its hooks are empty because it never gets as far as serving a client.
        LocalServer second(m_accounts->list, m_accounts->shared(), {});
        QVERIFY(!second.Start(m_port));
        QVERIFY(logHas("Can't start the local server on port " + QByteArray::number(m_port)));
        QVERIFY(logHas("change LocalPort"));
        // Port 0 would let the system pick a port; Start must refuse it instead.
        QVERIFY(!second.Start(0));
        QVERIFY(m_server->isListening()); // the first goes on
    }

    // The port taken: the message names the setting's place as the windows
    // show it, in the language in use.
    void portTakenNamesTheSetting_data()
    {
        QTest::addColumn<bool>("russian");
        QTest::newRow("English") << false;
        QTest::newRow("Russian") << true;
    }
    void portTakenNamesTheSetting()
    {
        QFETCH(bool, russian);
        // The keys carry the menu's & marks while the path expected below has none, so the message
        // must be built from the translated words with the marks taken out.
        const std::map<QString, QString> words{
            {QStringLiteral("&Mail"), QStringLiteral("&Почта")},
            {QStringLiteral("&Configuration"), QStringLiteral("&Настройки")},
            {QStringLiteral("Server"), QStringLiteral("Сервер")},
            {QStringLiteral("Local Port"), QStringLiteral("Локальный порт")}};
        if (russian) {
            SetTranslation([words](const QString &, const QString &text) {
                // A text missing from the map comes back unchanged, so the rest of the message
                // stays in English.
                const auto found = words.find(text);
                return found == words.end() ? text : found->second;
            });
        }
        startServer();
        LocalServer second(m_accounts->list, m_accounts->shared(), {});
        QVERIFY(!second.Start(m_port));
        // Copied before the next Start, which replaces it with the error for the other failure.
        const QByteArray taken = second.startError();
        // 70000 is above 65535, the highest TCP port. This message ends at the setting's place,
        // without the advice to restart that a taken port gets.
        QVERIFY(!second.Start(70000));
        const QByteArray outOfRange = second.startError();
        // The translation is global. It is put back before the checks on the texts, because a
        // failed check returns at once and would leave Russian on for the tests that follow.
        SetTranslation({});
        // startError gives Windows-1251 bytes, so the expected path is encoded the same way before
        // the two are compared.
        const QByteArray path = Charset::toWin1251(
            russian ? QStringLiteral("Почта › Настройки › Сервер › Локальный порт")
                    : QStringLiteral("Mail › Configuration › Server › Local Port"));
        QVERIFY2(taken.endsWith("; change LocalPort (" + path + ") and restart"),
                 taken.constData());
        QVERIFY2(outOfRange.endsWith("; change LocalPort (" + path + ")"), outOfRange.constData());
    }

    void realClients_data()
    {
        QTest::addColumn<QString>("client");
        QTest::newRow("poplib USER/PASS") << QStringLiteral("user");
        QTest::newRow("poplib APOP") << QStringLiteral("apop");
        QTest::newRow("curl") << QStringLiteral("curl");
        QTest::newRow("fetchmail") << QStringLiteral("fetchmail");
    }

    void realClients()
    {
        QFETCH(QString, client);
        // Covers three shapes: a short body, a longer one, and none at all. In the first two the
        // line with index 1 is dot-stuffed, which shows whether the client gets the stuffing in
        // the right form; the third goes from the header straight to the closing dot.
        const QList<QByteArray> stored = {message("one"), message("two", 40), message("three", 0)};
        ServerInfo &a = m_accounts->add("acc", "me", "Secret", stored);
        startServer();
        QTemporaryDir out;
        const QString port = QString::number(m_port);
        const QString user = QStringLiteral("me@pop.test");
        if (client == QLatin1String("user") || client == QLatin1String("apop")) {
            const Process p =
                run(QStringLiteral("python3"),
                    {clientScript(), QStringLiteral("fetch"), QStringLiteral("127.0.0.1"), port,
                     user, QStringLiteral("Secret"), out.path(), client, QStringLiteral("dele")});
            QVERIFY2(p.exitCode == 0, p.err.constData());
            QCOMPARE(p.out.trimmed(), QByteArray("ok 3 3"));
            // POP3 numbers messages from 1, so the file named 1 holds stored[0].
            for (int i = 0; i < stored.size(); ++i) {
                QFile f(out.filePath(QString::number(i + 1)));
                QVERIFY(f.open(QIODevice::ReadOnly));
                QCOMPARE(f.readAll(), unstuffed(stored[i]));
            }
            // Waits, since the client process may have ended before the server has finished with
            // its QUIT.
            QTRY_COMPARE(a.Inbox->Count(), 0); // deleted at QUIT
        } else if (client == QLatin1String("curl")) {
            const QString url = QStringLiteral("pop3://127.0.0.1:") + port;
            const QStringList auth = {QStringLiteral("-s"), QStringLiteral("-u"),
                                      user + QStringLiteral(":Secret")};
            // For an address without a message number curl sends LIST and prints the reply's
            // lines.
            Process p = run(QStringLiteral("curl"), auth + QStringList{url + QStringLiteral("/")});
            QCOMPARE(p.exitCode, 0);
            QByteArray listing;
            // LIST reports the stored size, with the stuffing and the closing dot line counted.
            // For the message without a body that is 21 bytes of From line, 18 of subject and
            // blank line and 3 of closing dot, so its line reads "3 42".
            for (int i = 0; i < stored.size(); ++i)
                listing +=
                    QByteArray::number(i + 1) + ' ' + QByteArray::number(stored[i].size()) + "\r\n";
            QCOMPARE(p.out, listing);
            for (int i = 0; i < stored.size(); ++i) {
                p = run(QStringLiteral("curl"),
                        auth + QStringList{url + QStringLiteral("/") + QString::number(i + 1)});
                QCOMPARE(p.exitCode, 0);
                // With a number in the address curl fetches that message and removes the stuffing
                // itself.
                QCOMPARE(p.out, unstuffed(stored[i]));
            }
            // curl deletes nothing here, so the mailbox must be as full as before.
            QCOMPARE(a.Inbox->Count(), 3);
        } else {
            if (QStandardPaths::findExecutable(QStringLiteral("fetchmail")).isEmpty())
                QSKIP("fetchmail is not installed");
            const QString saved = out.filePath(QStringLiteral("mbox"));
            const QString rc = out.filePath(QStringLiteral("fetchmailrc"));
            QFile f(rc);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The options serve the checks below: nokeep deletes what was delivered, norewrite
            // leaves the address headers as stored, and an empty sslproto keeps fetchmail from
            // trying TLS. The delivery command appends every message to one file.
            f.write("set no syslog\npoll 127.0.0.1 with proto POP3 port " + port.toLatin1() +
                    "\n  user \"me@pop.test\" there with password \"Secret\" is \"" +
                    qgetenv("USER") +
                    "\" here\n  options fetchall nokeep norewrite sslproto ''\n"
                    "  mda \"/bin/sh -c 'cat >> " +
                    saved.toLatin1() + "'\"\n");
            f.close();
            // fetchmail refuses a control file that other users may read, as it holds a password.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            // The id and pid files go to the temporary folder, so that the run does not touch
            // those of the user's own fetchmail.
            const Process p = run(QStringLiteral("fetchmail"),
                                  {QStringLiteral("-f"), rc, QStringLiteral("-i"),
                                   out.filePath(QStringLiteral("ids")), QStringLiteral("--pidfile"),
                                   out.filePath(QStringLiteral("pid"))});
            QVERIFY2(p.exitCode == 0, p.err.constData());
            QFile mbox(saved);
            QVERIFY(mbox.open(QIODevice::ReadOnly));
            const QByteArray text = mbox.readAll();
            // fetchmail adds its Received header and hands LF lines to the MDA.
            qsizetype at = 0;
            // Each search starts where the last match ended, so the messages must be there whole
            // and in mailbox order, with anything fetchmail adds between them passed over.
            for (const QByteArray &m : stored) {
                QByteArray expected = unstuffed(m);
                expected.replace("\r\n", "\n");
                const qsizetype found = text.indexOf(expected, at);
                QVERIFY2(found >= 0, text.constData());
                at = found + expected.size();
            }
            QTRY_COMPARE(a.Inbox->Count(), 0);
        }
        // The lock and the client count are released when the server ends the session, which can
        // be a moment after the client process has gone.
        QTRY_VERIFY(!a.MailboxLocked);
        QTRY_COMPARE(m_accounts->state.ActiveLocalClients.load(), 0);
    }

    // Several commands in one packet, messages around the piece size and far
    // beyond what one connection is given at a time: the replies come back
    // complete and in order, whether the client takes them as fast as they
    // come or holds them back (a small read buffer: the kernel's buffers fill
    // and the server waits with small pieces).
    void pipelinedReplies_data()
    {
        // For QTcpSocket a read buffer size of 0 means no limit.
        QTest::addColumn<qint64>("readBuffer");
        QTest::newRow("client keeps up") << qint64(0);
        QTest::newRow("client lags behind") << qint64(1024);
    }

    void pipelinedReplies()
    {
        QFETCH(qint64, readBuffer);
        // The sizes hang on what message() writes: 5900 lines make 63850 bytes, 6000 make 64950
        // and 40000 make 468950. A change to its line format shifts them and can move a case off
        // the size it is meant to test.
        const QList<QByteArray> stored = {message("small"), message("below a piece", 5900),
                                          message("above a piece", 6000),
                                          message("beyond a turn", 40000)};
        m_accounts->add("acc", "me", "pw", stored);
        startServer();
        QTcpSocket s;
        s.setReadBufferSize(readBuffer);
        connectAndLogin(s, "me@pop.test", "pw");
        QByteArray commands, expected;
        // Counts down, so the largest message is asked for first and the small ones queue up
        // behind it. Replies must follow the order of the commands, not that of the mailbox.
        for (int i = stored.size(); i >= 1; --i) {
            commands += "RETR " + QByteArray::number(i) + "\r\n";
            // A raw socket sees the transfer form, so the stored bytes are expected as they are,
            // stuffing and closing dot included.
            expected +=
                "+OK " + QByteArray::number(stored[i - 1].size()) + " octets\r\n" + stored[i - 1];
        }
        // QUIT travels with the other commands; the close that follows it is what ends the loop
        // below.
        s.write(commands + "QUIT\r\n");
        expected += "+OK Sayonara\r\n";
        QByteArray received;
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired()) {
            // Buffered bytes are taken before the state is looked at, so what arrived ahead of the
            // close is not lost. Small reads keep the limited buffer draining slowly in the second
            // row.
            if (s.bytesAvailable() > 0)
                received += s.read(1024);
            else if (s.state() == QTcpSocket::UnconnectedState)
                break;
            else
                QTest::qWait(1);
        }
        // The sizes come first because a short reply then shows as two plain numbers; the contents
        // are compared without printing them.
        QCOMPARE(received.size(), expected.size());
        QVERIFY(received == expected);
        QTRY_COMPARE(m_accounts->state.ActiveLocalClients.load(), 0);
    }

    void notLocalIsRefused_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // Only a loopback address reaches the listener, so the second guard
        // is met by a client on another loopback address.
        QTest::newRow("127.0.0.2 to 127.0.0.1") << "127.0.0.2"
                                                << "127.0.0.1";
    }

    void notLocalIsRefused()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        startServer();
        const qint64 before = m_accounts->settings.Stats.ConnectionsIn;
        QTcpSocket s;
        QVERIFY(s.bind(QHostAddress(from)));
        s.connectToHost(QHostAddress(to), m_port);
        QVERIFY(s.waitForConnected(5000) || s.state() == QTcpSocket::ConnectedState);
        QVERIFY(waitClosed(s));
        QCOMPARE(s.readAll(), QByteArray("Sorry, you are not allowed to connect\r\n"));
        // A refused client still counts as an incoming connection, though not as an active one, as
        // the last check shows.
        QCOMPARE(m_accounts->settings.Stats.ConnectionsIn.load(), before + 1);
        QVERIFY(logHas("Not local, rejecting"));
        QTRY_VERIFY(logHas("Disconnect from "));
        QCOMPARE(m_accounts->state.ActiveLocalClients.load(), 0);
    }

    // The server listens on 127.0.0.1 and ::1 alone: other addresses of the
    // machine (127.0.0.2 stands for them here) refuse the connection before
    // any byte or log line.
    void listensOnLoopbackOnly()
    {
        startServer();
        QTcpSocket other;
        other.connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), m_port);
        QVERIFY(!other.waitForConnected(5000));
        QCOMPARE(other.error(), QAbstractSocket::ConnectionRefusedError);
        QVERIFY(!logHas("Connect from "));
        QTcpServer probe;
        // Listening on ::1 at any free port tells whether this machine has an IPv6 loopback. The
        // log must then complain about ::1 exactly when it has none.
        const bool hasIpv6 = probe.listen(QHostAddress(QHostAddress::LocalHostIPv6));
        probe.close();
        QCOMPARE(logHas("Can't listen on ::1"), !hasIpv6);
        for (const QHostAddress &loopback :
             {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
            if (loopback.protocol() == QAbstractSocket::IPv6Protocol && !hasIpv6)
                continue;
            QTcpSocket s;
            s.connectToHost(loopback, m_port);
            QVERIFY2(readLine(s).startsWith("+OK Quorvel"), qPrintable(loopback.toString()));
        }
        QTRY_VERIFY(logHas("Accept connect: "));
    }

    // ::1 taken (as on a machine without it): 127.0.0.1 serves alone and the
    // Server log says so.
    void withoutIpv6Loopback()
    {
        QTcpServer holder;
        if (!holder.listen(QHostAddress(QHostAddress::LocalHostIPv6)))
            QSKIP("no IPv6 loopback here: every start runs without it");
        m_port = holder.serverPort();
        m_server = std::make_unique<LocalServer>(m_accounts->list, m_accounts->shared(),
                                                 LocalServer::Hooks{});
        QVERIFY(m_server->Start(m_port));
        QVERIFY(m_server->isListening());
        QVERIFY(logHas("Can't listen on ::1, port " + QByteArray::number(m_port)));
        QVERIFY(logHas("serving 127.0.0.1 only"));
        QVERIFY(logHas("Local server is active on port " + QByteArray::number(m_port)));
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(readLine(s).startsWith("+OK Quorvel"));
    }

    void connectionLimit()
    {
        // The limit is the named constant kMaxConnections; lowered here so that
        // the test opens few sockets.
        startServer();
        m_server->setMaxConnections(2);
        QTcpSocket a, b, c;
        for (QTcpSocket *s : {&a, &b}) {
            s->connectToHost(QHostAddress::LocalHost, m_port);
            QVERIFY(readLine(*s).startsWith("+OK Quorvel"));
        }
        QCOMPARE(m_accounts->state.ActiveLocalClients.load(), 2);
        c.connectToHost(QHostAddress::LocalHost, m_port);
        // The third client is accepted, told the reason and then closed, so the line is read after
        // the close.
        QVERIFY(waitClosed(c));
        QCOMPARE(c.readAll(), QByteArray("-ERR Too many connections, try again later\r\n"));
        a.disconnectFromHost();
        // The server learns of the disconnect through the event loop. Connecting again before the
        // count has dropped would meet the limit once more.
        QTRY_COMPARE(m_server->connectionCount(), 1);
        QTcpSocket d;
        d.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(readLine(d).startsWith("+OK Quorvel")); // a slot is free again
    }

    // A wrong password is answered a second later, by a timer: meanwhile the
    // event loop serves another client's login at once, and the right
    // password after the wait logs in without delay.
    void wrongPasswordIsAnsweredLater()
    {
        m_accounts->add("acc", "me", "pw", {message("m")});
        m_accounts->add("other", "you", "pw2", {message("n")});
        startServer();
        QTcpSocket guess;
        guess.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(readLine(guess).startsWith("+OK Quorvel"));
        QElapsedTimer clock;
        // Started before the password is sent, so the measured time covers the whole wait.
        clock.start();
        guess.write("USER me@pop.test\r\nPASS wrong\r\n");
        QVERIFY(readLine(guess).startsWith("+OK User name accepted"));
        QTcpSocket other;
        // This login takes three replies through the same event loop. Had the server slept through
        // the delay, the wrong password would have been answered by the time it is done.
        connectAndLogin(other, "you@pop.test", "pw2");
        QVERIFY(!guess.canReadLine()); // still waiting
        QCOMPARE(readLine(guess), QByteArray("-ERR Bad login\r\n"));
        // 900 rather than 1000 leaves room for the timer's accuracy.
        QVERIFY2(clock.elapsed() >= 900, QByteArray::number(clock.elapsed()).constData());
        QVERIFY(logHas("Bad login for me@pop.test, answered in 1 s"));
        // The connection survives the bad login, but the user name is sent again along with the
        // password.
        guess.write("USER me@pop.test\r\nPASS pw\r\n");
        QVERIFY(readLine(guess).startsWith("+OK User name accepted"));
        QVERIFY(readLine(guess).startsWith("+OK Mailbox open"));
    }

    void idleTimeoutCloses()
    {
        // Set before the server starts. It has to take effect within the 20 seconds that
        // waitClosed allows.
        m_accounts->settings.ServerTimeout = 1;
        m_accounts->add("acc", "me", "pw", {message("m")});
        startServer();
        QTcpSocket s;
        connectAndLogin(s, "me@pop.test", "pw");
        QVERIFY(m_accounts->list.At(0).MailboxLocked);
        QVERIFY(waitClosed(s));
        // The server's own close must free the mailbox just as a client's QUIT does, or the
        // account would stay locked.
        QTRY_VERIFY(!m_accounts->list.At(0).MailboxLocked);
        QTRY_VERIFY(logHas("Unlocking mailbox"));
    }

    void checkWaitsWhileClientLoggedIn()
    {
        ServerInfo &a = m_accounts->add("acc", "me", "pw", {message("m")});
        a.Settings.Period = true;
        a.Settings.Interval = QTime(0, 1);
        // With an interval of one minute and the last check a day ago, the account is due at the
        // first tick.
        a.LastCheck = QDateTime::currentDateTime().addDays(-1);
        QUEUE_CLASS queue(m_accounts->list);
        // The connector and scheduler share the server's parts, as the engine hands them.
        const ConnectorShared parts{m_accounts->settings, m_accounts->logs,
                                    m_accounts->settings.Stats, m_accounts->state};
        Connector connector(m_accounts->list, queue, parts);
        Scheduler scheduler(m_accounts->list, queue, connector, parts);
        m_accounts->state.StartupDone = true;
        m_accounts->state.Online = true;
        startServer();
        QTcpSocket s;
        connectAndLogin(s, "me@pop.test", "pw");
        QVERIFY(a.MailboxLocked);
        // Called directly, so the test does not depend on when a timer would fire.
        scheduler.tick();
        // Both halves matter: the due check is kept in the queue, not dropped, yet it does not
        // become active while the client holds the mailbox.
        QVERIFY(queue.IsQueued(m_accounts->list.idOf(0)));
        QVERIFY(!queue.IsActive(m_accounts->list.idOf(0))); // the check waits for the lock
        QCOMPARE(m_accounts->state.ActiveConnectorSessions.load(), 0);
        s.write("DELE 1\r\n");
        QVERIFY(readLine(s).startsWith("+OK message 1"));
        s.disconnectFromHost();
        QTRY_VERIFY(!a.MailboxLocked);
        QCOMPARE(a.Inbox->Count(), 1); // no QUIT: the mark is gone
        // The flags are put back and the account leaves the queue before the scheduler and
        // connector go out of scope.
        m_accounts->state.StartupDone = false;
        m_accounts->state.Online = false;
        queue.Dequeue(m_accounts->list.idOf(0));
    }

    // A client logged in to the second account while it is deleted: its
    // session names no account from then on, and never the account added
    // next, even when that one's record takes the deleted one's memory.
    void deletedAccountIsNotTakenOver()
    {
        m_accounts->add("one", "one", "pw", {message("1")});
        m_accounts->add("two", "two", "pw", {message("2")});
        m_accounts->add("three", "three", "pw", {message("3")});
        startServer();
        QTcpSocket s;
        connectAndLogin(s, "two@pop.test", "pw");
        // "three" moves down to index 1 and "four" is added at index 2. A session that remembered
        // its index would now act on "three", and one that kept a pointer might act on "four".
        m_accounts->list.RemoveAccount(1);
        ServerInfo &four = m_accounts->add("four", "four", "pw", {message("4a"), message("4b")});
        s.write("STAT\r\n");
        // "four" has two messages and "three" has one, so an empty mailbox shows that the session
        // reaches neither.
        QCOMPARE(readLine(s), QByteArray("+OK 0 0\r\n"));
        s.write("DELE 1\r\nQUIT\r\n");
        QVERIFY(readLine(s).startsWith("-ERR no such message"));
        QVERIFY(waitClosed(s));
        QCOMPARE(four.Inbox->Count(), 2);
        QVERIFY(!four.MailboxLocked);
        QCOMPARE(m_accounts->list.At(1).Inbox->Count(), 1); // "three" untouched
        QVERIFY(!m_accounts->list.At(1).MailboxLocked);
    }

    void stopEndsSessions()
    {
        ServerInfo &a = m_accounts->add("acc", "me", "pw", {message("m")});
        startServer();
        QTcpSocket s;
        connectAndLogin(s, "me@pop.test", "pw");
        s.write("DELE 1\r\n");
        QVERIFY(readLine(s).startsWith("+OK message 1"));
        // The lock is checked right after the call, without waiting: Stop itself must end the
        // sessions. The message stays, because a deletion mark takes effect at QUIT and none was
        // sent.
        m_server->Stop();
        QVERIFY(!a.MailboxLocked);
        QCOMPARE(a.Inbox->Count(), 1);
        QVERIFY(waitClosed(s));
        QCOMPARE(m_accounts->state.ActiveLocalClients.load(), 0);
    }

    void bigMessageBesideOtherClients()
    {
        // Comes before the account is added, since the store reads the folder's list file when it
        // is bound. An empty digest means that the files could not be written.
        const auto [digest, length] = m_accounts->placeBigMessage("big", 100 * 1024 * 1024);
        QVERIFY(!digest.isEmpty());
        ServerInfo &big = m_accounts->add("big", "big", "pw");
        // Shows that the store took the message from the list file; the transfer below would mean
        // nothing without it.
        QCOMPARE(big.Inbox->Count(), 1);
        m_accounts->add("one", "one", "pw", {message("a", 5000), message("b")});
        m_accounts->add("two", "two", "pw", {message("c"), message("d", 3000)});
        startServer();
        QTemporaryDir tmp;
        const QString gate = tmp.filePath(QStringLiteral("gate"));
        const QString port = QString::number(m_port);
        QProcess slow;
        // Started by hand instead of through run(), which would not return until the client had
        // ended.
        slow.start(QStringLiteral("python3"),
                   {clientScript(), QStringLiteral("slow"), QStringLiteral("127.0.0.1"), port,
                    QStringLiteral("big@pop.test"), QStringLiteral("pw"), QStringLiteral("1"),
                    gate});
        QVERIFY(slow.waitForStarted());
        // The big message is partly sent and held back by the client; the
        // other two accounts are served meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(logHas("<big>: >> +OK "), 30000);
        for (const char *user : {"one@pop.test", "two@pop.test"}) {
            QTemporaryDir out;
            const Process p =
                run(QStringLiteral("python3"),
                    {clientScript(), QStringLiteral("fetch"), QStringLiteral("127.0.0.1"), port,
                     QString::fromLatin1(user), QStringLiteral("pw"), out.path(),
                     QStringLiteral("user"), QStringLiteral("keep")});
            QVERIFY2(p.exitCode == 0, p.err.constData());
            QCOMPARE(p.out.trimmed(), QByteArray("ok 2 2"));
        }
        // Still running, with the body not fully sent, after both other clients are done: they
        // were served beside the big transfer, not after it.
        QVERIFY(slow.state() != QProcess::NotRunning);
        QVERIFY(!logHas("<big>: ... Message body sent"));
        // Opening the file for writing creates it, and the temporary object closes it at once. Its
        // presence is the signal; nothing is written to it.
        QFile(gate).open(QIODevice::WriteOnly);
        QTRY_VERIFY_WITH_TIMEOUT(slow.state() == QProcess::NotRunning, 120000);
        QCOMPARE(slow.exitCode(), 0);
        // The client prints the MD5 and the length of what it received without stuffing, to match
        // the pair placeBigMessage worked out while writing the file.
        QCOMPARE(slow.readAllStandardOutput().trimmed(), digest + ' ' + QByteArray::number(length));
        QVERIFY(logHas("<big>: ... Message body sent"));
    }
};

// Sockets and timers need an application object with an event loop but no display, so the test
// also runs on a machine without one.
QTEST_GUILESS_MAIN(TestLocalServer)
#include "tst_localserver.moc"
