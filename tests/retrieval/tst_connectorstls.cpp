// SPDX-License-Identifier: GPL-3.0-or-later
// The TLS states of the POP3 client session in memory: STLS after the
// greeting, the wait for the handshake, refusals, certificate errors, and TLS
// from the start. Nothing of the login may go out before the handshake.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "FakePop3.h"
#include "ServerInfo.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

// Drives one ConnectorSession without a socket and checks what it sends, logs and reports in each
// TLS state. A test builds a Harness, calls open(), and then plays the network itself: deliver()
// hands in server bytes, pump() passes on the replies FakePop3 has prepared, and encrypted() or
// certificateErrors() report the handshake. What the session did is read back from env, the log in
// parts and the account. The order of these calls is the subject of the tests, since the same
// greeting is right after a handshake and an error before it. Members are built in declaration
// order, so env can use parts, and session, declared last, goes first.
struct Harness
{
    QTemporaryDir dir;
    FakePop3 server;
    LocalConnectorParts parts; // the session's own settings and log
    RecordingEnv env{parts.shared()};
    ServerInfo account{AccountSettings{}};
    std::unique_ptr<ConnectorSession> session;
    bool byteByByte = false;

    // Security is 0 for a plain account, 1 for TLS from the start and 2 for STLS; authType is 0
    // for USER/PASS and 1 for APOP. The session is only built here, so a test can still change
    // server, env and account before open().
    Harness(int security, int authType = 0)
    {
        parts.logs.setLimit(std::nullopt);
        account.Settings.Name = "acc";
        account.Settings.Server = "pop.test";
        account.Settings.User = "me";
        account.Settings.Password = "secret";
        account.Settings.AuthType = AuthType(authType);
        account.Settings.Security = Security(security);
        account.Settings.Directory = dir.path();
        env.server = &server;
        server.messages = {{"uid-A", "From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n"},
                           {"uid-B", "From: b@example.org\r\n\r\n.dot\r\n"}};
        session = std::make_unique<ConnectorSession>(account, env);
    }

    // With byteByByte set, a reply such as "+OK\r\n" arrives as five received() calls, so the
    // session must put lines together across calls, even when CR and LF come apart.
    void deliver(const QByteArray &bytes)
    {
        if (!byteByByte) {
            session->received(bytes);
            return;
        }
        for (char c : bytes)
            session->received(QByteArray(1, c));
    }

    // Delivers the replies the session asked for until it waits or closes.
    void pump()
    {
        // The guard ends a conversation that would never stop after 1000 rounds, so such a fault
        // shows as a failed check and not as a hanging test.
        for (int guard = 0; guard < 1000 && !env.closed && !env.pendingReplies.isEmpty(); ++guard) {
            const QByteArray bytes = env.pendingReplies;
            // Cleared before delivering, because the session sends its next command from within
            // received() and the reply to it lands in pendingReplies again. Clearing afterwards
            // would throw that reply away.
            env.pendingReplies.clear();
            deliver(bytes);
        }
    }

    // Stops short of the greeting, so that each test chooses whether it comes before or after the
    // handshake. A failing QVERIFY here leaves only open(), not the test that called it.
    void open()
    {
        QVERIFY(session->begin());
        session->connected(110);
    }

    // Reports the disconnect only if the session itself closed the connection. Checks that the
    // mailbox is unlocked come after this call.
    void end()
    {
        if (env.closed)
            session->disconnected();
    }
};

bool logHas(const Harness &h, const QByteArray &text)
{
    const QList<QByteArray> log = h.parts.logs.records(LogKind::Connector);
    return std::any_of(log.begin(), log.end(),
                       [&](const QByteArray &r) { return r.contains(text); });
}

bool eventsHave(const QList<QByteArray> &events, const QByteArray &text)
{
    return std::any_of(events.begin(), events.end(),
                       [&](const QByteArray &e) { return e.contains(text); });
}

} // namespace

// Has no fields: each test builds its own Harness, so no session, log or mailbox lock carries over
// from one row to the next.
class TestConnectorStls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stlsThenLogin_data()
    {
        QTest::addColumn<int>("authType");
        QTest::addColumn<bool>("byteByByte");
        QTest::newRow("USER/PASS") << 0 << false;
        QTest::newRow("USER/PASS, a byte at a time") << 0 << true;
        QTest::newRow("APOP") << 1 << false;
        QTest::newRow("APOP, a byte at a time") << 1 << true;
    }
    void stlsThenLogin()
    {
        QFETCH(int, authType);
        QFETCH(bool, byteByByte);
        Harness h(2, authType);
        h.byteByByte = byteByByte;
        h.open();
        h.deliver(h.server.greeting);
        // Delivers the reply to STLS. The session then asks env for TLS and sends nothing, so no
        // reply is pending and pump() returns with the connection still open.
        h.pump();
        // The handshake runs: nothing more goes out until it has ended.
        QCOMPARE(h.env.sent, QList<QByteArray>{"STLS"});
        QCOMPARE(h.env.tlsStarts, 1);
        QVERIFY(!h.env.closed);
        QVERIFY(!h.session->loginSent());

        // Takes the place of the socket's report that the handshake has ended. The text is free,
        // and must turn up unchanged in the log.
        h.session->encrypted("TLSv1.3, TEST");
        h.pump();
        h.end();
        QVERIFY(logHas(h, "TLS established: TLSv1.3, TEST"));
        // The extensions are asked for on the encrypted connection, whose
        // may differ from the clear one's.
        QCOMPARE(h.env.sent.value(1), QByteArray("CAPA"));
        // value() gives an empty array when the list is too short, so a missing command fails the
        // comparison instead of stopping the program. Index 0 is STLS and 1 is CAPA, which puts
        // the login at 2.
        QCOMPARE(h.env.sent.value(2).left(5), authType == 0 ? QByteArray("USER ") : "APOP ");
        // The APOP digest is over the first greeting's timestamp: the fake
        // server accepts it only then.
        QCOMPARE(h.env.processing.size(), 2);
        QCOMPARE(h.server.remaining(), 0);
        QVERIFY(h.env.sent.endsWith("QUIT"));
        QVERIFY(eventsHave(h.env.events, "Session completed successfully"));
        QVERIFY(!h.account.MailboxLocked);
    }

    // Each row breaks STLS at another point: the server's answer, extra bytes in the same delivery
    // as the answer, and the start of TLS on the client's side.
    void stlsNeverFallsBackToClear_data()
    {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QByteArray>("afterStls");
        QTest::addColumn<bool>("tlsAvailable");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("refused") << true << QByteArray() << true
                                 << QByteArray("server refuses STLS, not logging in: -ERR");
        QTest::newRow("reply injected behind +OK")
            << false << QByteArray("+OK logged in\r\n") << true
            << QByteArray("server sent data after accepting STLS");
        QTest::newRow("connection can't do TLS")
            << false << QByteArray() << false << QByteArray("this connection can't start TLS");
    }
    void stlsNeverFallsBackToClear()
    {
        QFETCH(bool, refuse);
        QFETCH(QByteArray, afterStls);
        QFETCH(bool, tlsAvailable);
        QFETCH(QByteArray, reason);
        Harness h(2);
        h.server.refuseStls = refuse;
        h.server.afterStls = afterStls;
        h.env.tlsAvailable = tlsAvailable;
        h.open();
        h.deliver(h.server.greeting);
        h.pump();
        QVERIFY(h.env.closed);
        // Compares the whole list, so CAPA or any other command sent in clear after the failure
        // would fail the test too, not just a login.
        QCOMPARE(h.env.sent, QList<QByteArray>{"STLS"});
        QVERIFY2(logHas(h, "TLS error: " + reason), reason.constData());
        QVERIFY(eventsHave(h.env.events, "TLS error: " + reason));
        h.end();
        QVERIFY(!h.account.MailboxLocked);
        QVERIFY(!h.session->isOpen());
    }

    // Unlike the row with the injected reply, the forged line comes in a delivery of its own,
    // after TLS was started. The session must end with the same error in both cases.
    void plainBytesWhileTheHandshakeRuns()
    {
        Harness h(2);
        h.open();
        h.deliver(h.server.greeting);
        h.pump();
        QCOMPARE(h.env.tlsStarts, 1);
        h.deliver("+OK forged\r\n");
        QVERIFY(h.env.closed);
        QCOMPARE(h.env.sent, QList<QByteArray>{"STLS"});
        QVERIFY(logHas(h, "TLS error: server sent data after accepting STLS"));
    }

    void certificateErrors_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("verify");
        QTest::newRow("TLS, verified") << 1 << true;
        QTest::newRow("TLS, verification off") << 1 << false;
        QTest::newRow("STLS, verified") << 2 << true;
        QTest::newRow("STLS, verification off") << 2 << false;
    }
    void certificateErrors()
    {
        QFETCH(int, security);
        QFETCH(bool, verify);
        Harness h(security);
        // The session already exists at this point, so the test relies on it reading this setting
        // from the account later on.
        h.account.Settings.VerifyCertificate = verify;
        h.open();
        // With STLS the certificate is seen only after greeting and STLS command. With TLS from
        // the start it comes before any greeting, so nothing is delivered yet.
        if (security == 2) {
            h.deliver(h.server.greeting);
            h.pump();
        }
        // Empty for TLS from the start, and just STLS otherwise.
        const QList<QByteArray> before = h.env.sent;
        // The return value tells the caller whether to carry on with the handshake despite the
        // errors: true only with verification off.
        const bool goesOn = h.session->certificateErrors("The host name did not match");
        QCOMPARE(goesOn, !verify);
        if (verify) {
            QVERIFY(h.env.closed);
            QCOMPARE(h.env.sent, before); // nothing of the login went out
            QVERIFY(eventsHave(h.env.events,
                               "TLS error: certificate not accepted: The host name did not match"));
            h.end();
            QVERIFY(!h.account.MailboxLocked);
            return;
        }
        QVERIFY(logHas(h, "Certificate not verified (verification is off): The host name"));
        h.session->encrypted("TLSv1.3, TEST");
        // With STLS the greeting was delivered before the handshake and must not come twice;
        // pump() alone then carries the session on.
        if (security == 1)
            h.deliver(h.server.greeting);
        h.pump();
        h.end();
        QCOMPARE(h.env.processing.size(), 2);
        QVERIFY(eventsHave(h.env.events, "Session completed successfully"));
    }

    // No certificateErrors() call is made here, so the log line must come from the setting alone.
    void verificationOffIsLoggedEvenWithoutErrors()
    {
        Harness h(1);
        h.account.Settings.VerifyCertificate = false;
        h.open();
        h.session->encrypted("TLSv1.3, TEST");
        QVERIFY(logHas(h, "Certificate not verified (verification is off)"));
    }

    void implicitTlsWaitsForTheHandshake()
    {
        // A greeting before the handshake ended can only come from a socket
        // that is not encrypted: no login on it.
        Harness h(1);
        h.open();
        h.deliver(h.server.greeting);
        QVERIFY(h.env.closed);
        QVERIFY(h.env.sent.isEmpty());
        QVERIFY(eventsHave(h.env.events, "TLS error: greeting received on a connection"));
    }

    void implicitTlsSession()
    {
        Harness h(1, 1);
        h.open();
        h.session->encrypted("TLSv1.3, TEST");
        // The end of the handshake is no cue to send: with TLS from the start the session still
        // has to wait for the greeting.
        QVERIFY(h.env.sent.isEmpty());
        h.deliver(h.server.greeting);
        h.pump();
        h.end();
        QCOMPARE(h.env.sent.value(0), QByteArray("CAPA"));
        QVERIFY(h.env.sent.value(1).startsWith("APOP "));
        // The session must not ask env to start TLS here, as the connection is encrypted from its
        // beginning. There is no STLS either, so CAPA and APOP stand at 0 and 1.
        QCOMPARE(h.env.tlsStarts, 0);
        QCOMPARE(h.env.processing.size(), 2);
    }

    void unaskedHandshakeEnds_data()
    {
        QTest::addColumn<int>("security");
        QTest::newRow("plain account") << 0;
        QTest::newRow("STLS not yet sent") << 2;
    }
    // The greeting is never delivered, so in the STLS row the command has not gone out yet. A
    // handshake reported then is as unexpected as one on a plain account.
    void unaskedHandshakeEnds()
    {
        QFETCH(int, security);
        Harness h(security);
        h.open();
        h.session->encrypted("TLSv1.3, TEST");
        QVERIFY(h.env.closed);
        QVERIFY(logHas(h, "TLS error: handshake that was not asked for"));
    }
};

QTEST_GUILESS_MAIN(TestConnectorStls)
#include "tst_connectorstls.moc"
