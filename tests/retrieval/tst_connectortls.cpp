// SPDX-License-Identifier: GPL-3.0-or-later
// Real TLS sessions: Dovecot with a certificate from a CA made by the test
// (implicit TLS on its pop3s port, STLS on its POP3 port), certificates that
// fail the checks, verification turned off, and servers that refuse STLS or
// don't speak TLS at all. The login never goes out before the handshake.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "RetrievalRig.h"
#include "ScriptedPop3Server.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

// Runs mail checks over real sockets and compares three views of each: the connector log, the
// account's events, and what the server holds or was told. The certificates are made once in
// initTestCase(), while init() gives each test new settings and a new log and trusts the test CA
// again. Tests with certificates start a Dovecot, add an account through addAccount() and let
// RetrievalRig run the check; the others use a ScriptedPop3Server that never does a handshake.
// Trust is set through Qt's default TLS configuration, which the whole process shares, so it has
// to be settled before a check starts.
const QList<QByteArray> kMessages = {
    "From: a@example.org\r\nSubject: dots\r\n\r\n.\r\n.leading\r\nend\r\n",
    "From: b@example.org\r\nSubject: \xcf\xf0\xe8\xe2\xe5\xf2\r\n\r\n\xff\xfe\x80 8-bit\r\n",
};

QList<QByteArray> connectorLog(const Logs &logs)
{
    return logs.records(LogKind::Connector);
}

// Gives the position of the first record containing the text, or -1. Records are in the order they
// were logged, so two results can be compared to tell which event came first.
qsizetype firstRecord(const Logs &logs, const QByteArray &text)
{
    const QList<QByteArray> log = connectorLog(logs);
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log[i].contains(text))
            return i;
    }
    return -1;
}

// Looks for login commands in the client's own log, where ">> " marks a line that was sent. USER,
// APOP and PASS are all looked for, so the answer holds for either kind of login.
bool loginSent(const Logs &logs)
{
    return firstRecord(logs, ">> USER") >= 0 || firstRecord(logs, ">> APOP") >= 0 ||
           firstRecord(logs, ">> PASS") >= 0;
}

bool eventsHave(const ServerInfo &a, const QByteArray &text)
{
    return std::any_of(a.EventList.begin(), a.EventList.end(),
                       [&](const QByteArray &e) { return e.contains(text); });
}

} // namespace

class TestConnectorTls : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

    // Holds the keys and certificates. Dovecot is given paths into this directory, so it has to
    // outlast each server; as a field it lives as long as the test object.
    QTemporaryDir m_pki;
    QList<QSslCertificate> m_ca;
    // The configuration before any test changed it: the starting point of trustTestCa() and what
    // cleanupTestCase() puts back.
    QSslConfiguration m_systemDefault;
    // Why the tests can't run here; empty if they can. Each test looks at it and skips itself.
    QString m_skip;

    // Waits up to 60 seconds for one openssl command. A program that doesn't start, one that takes
    // too long and an exit code other than 0 all give false, with the output in a warning.
    bool openssl(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(m_pki.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(args.join(u' ')), p.readAll().constData());
            return false;
        }
        return true;
    }

    QString pki(const char *name) const { return m_pki.filePath(QLatin1String(name)); }

    // A CA, and a server certificate it signed for 127.0.0.1 only: "localhost"
    // is then the wrong host name for it.
    bool makeCertificates()
    {
        QFile ext(pki("server.ext"));
        if (!ext.open(QIODevice::WriteOnly))
            return false;
        // The address is the only name in this extension, and a host name is checked against it.
        // That is what lets the tests cause a name mismatch just by connecting to "localhost".
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        // Closing writes out the buffered text; the openssl process started below reads the file
        // by its path and could otherwise find it empty.
        ext.close();
        const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
        // The three commands build on each other's files, and && stops at the first failure: the
        // CA's key and certificate, then the server's key and request, then the request signed
        // with the CA's key. Without -nodes openssl would ask for a passphrase, and nobody is
        // there to type it.
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("ec"), QStringLiteral("-pkeyopt"), ec,
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"), pki("ca.key"),
                        QStringLiteral("-out"), pki("ca.pem"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=Quorvel test CA")}) &&
               openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), ec, QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), pki("server.key"), QStringLiteral("-out"),
                        pki("server.csr"), QStringLiteral("-subj"),
                        QStringLiteral("/CN=127.0.0.1")}) &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        pki("server.csr"), QStringLiteral("-CA"), pki("ca.pem"),
                        QStringLiteral("-CAkey"), pki("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"), pki("server.pem"), QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-extfile"), pki("server.ext")});
    }

    // Starts from the saved system configuration each time, not from the current one. Otherwise a
    // CA added once would stay, and trustTestCa(false) would change nothing.
    void trustTestCa(bool trust)
    {
        QSslConfiguration c = m_systemDefault;
        if (trust)
            c.addCaCertificates(m_ca);
        QSslConfiguration::setDefaultConfiguration(c);
    }

    // Returns null after a warning if the server doesn't start, so callers check the pointer
    // before using it. The mailbox of alice then holds kMessages in order.
    std::unique_ptr<DovecotFixture> startDovecot()
    {
        auto d = std::make_unique<DovecotFixture>();
        d->addUser(QStringLiteral("alice"), QStringLiteral("secret"));
        d->setTls(pki("server.pem"), pki("server.key"));
        QString error;
        if (!d->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        for (const QByteArray &m : kMessages)
            d->deliver(QStringLiteral("alice"), m);
        return d;
    }

    // An account on Dovecot: Security 1 on the pop3s port, 2 on the POP3 port.
    static int addAccount(RetrievalRig &rig, const DovecotFixture &d, int security, int authType,
                          const QByteArray &host = "127.0.0.1", bool verify = true)
    {
        const int acc = rig.addAccount("alice", "secret", security == 1 ? d.pop3sPort() : d.port(),
                                       AuthType(authType), host);
        AccountSettings &s = rig.accounts.At(acc).Settings;
        s.Security = Security(security);
        s.VerifyCertificate = verify;
        return acc;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Saved before anything can return early, because init() and cleanupTestCase() use it even
        // when the tests are skipped.
        m_systemDefault = QSslConfiguration::defaultConfiguration();
        if (!QSslSocket::supportsSsl())
            m_skip = QStringLiteral("Qt has no TLS backend here");
        else if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            m_skip = QStringLiteral("openssl is not installed: run ./scripts/deps.sh test");
        else if (!DovecotFixture::isInstalled())
            m_skip = DovecotFixture::notInstalledReason();
        if (!m_skip.isEmpty())
            return;
        QVERIFY(makeCertificates());
        m_ca = QSslCertificate::fromPath(pki("ca.pem"));
        QCOMPARE(m_ca.size(), 1);
    }

    void init()
    {
        m_parts = std::make_unique<LocalConnectorParts>();
        m_parts->settings.ConnectorTimeout = 20;
        m_parts->logs.setLimit(std::nullopt);
        // Undoes a trustTestCa(false) left by a row of certificateFailures(), so no test depends
        // on which one ran before it.
        trustTestCa(true);
    }

    void cleanupTestCase() { QSslConfiguration::setDefaultConfiguration(m_systemDefault); }

    void sessionsOverTls_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<int>("authType");
        QTest::newRow("TLS, USER/PASS") << 1 << 0;
        QTest::newRow("TLS, APOP") << 1 << 1;
        QTest::newRow("STLS, USER/PASS") << 2 << 0;
        QTest::newRow("STLS, APOP") << 2 << 1;
    }
    void sessionsOverTls()
    {
        QFETCH(int, security);
        QFETCH(int, authType);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        RetrievalRig rig{m_parts->shared()};
        const int acc = addAccount(rig, *dovecot, security, authType);
        // True says that the check came to its end, not that mail was fetched: the tests with
        // refused certificates expect true as well. Success is therefore read from the events and
        // the mailbox.
        QVERIFY(rig.check(acc));
        const QList<QByteArray> filed = rig.box(acc, MailBox::Processing);
        QCOMPARE(filed.size(), kMessages.size());
        // The filed copy keeps the form used on the wire: the body line ".leading" has its dot
        // doubled to "..leading", and a line with a single dot ends the message. The message also
        // has a line that is just a dot, which must not be taken for that end.
        QVERIFY(filed[0].endsWith("\r\n..leading\r\nend\r\n.\r\n"));
        QCOMPARE(dovecot->messageCount(QStringLiteral("alice")), 0);
        QVERIFY(eventsHave(rig.accounts.At(acc), "Session completed successfully"));
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);

        const qsizetype tls = firstRecord(m_parts->logs, "TLS established: ");
        const qsizetype login =
            firstRecord(m_parts->logs, authType == 0 ? ">> USER alice" : ">> APOP alice");
        QVERIFY(tls >= 0);
        // Both positions come from the same log, so this shows that the login was sent after the
        // handshake and not merely that both took place.
        QVERIFY(login > tls);
        // STLS must be in the log if the account uses it, and must be absent with TLS from the
        // start.
        QCOMPARE(firstRecord(m_parts->logs, ">> STLS") >= 0, security == 2);
        QVERIFY(firstRecord(m_parts->logs, "not verified") < 0);
    }

    void certificateFailures_data()
    {
        QTest::addColumn<int>("security");
        QTest::addColumn<bool>("wrongHost"); // else: the CA is not trusted
        QTest::addColumn<bool>("verify");
        // Two modes, two settings and two faults make eight rows, with names such as "STLS,
        // verification off, unknown CA".
        for (int security : {1, 2}) {
            for (bool verify : {true, false}) {
                const QString mode = QLatin1String(security == 1 ? "TLS" : "STLS") +
                                     QLatin1String(verify ? ", verified" : ", verification off");
                QTest::newRow(qPrintable(mode + QStringLiteral(", wrong host")))
                    << security << true << verify;
                QTest::newRow(qPrintable(mode + QStringLiteral(", unknown CA")))
                    << security << false << verify;
            }
        }
    }
    void certificateFailures()
    {
        QFETCH(int, security);
        QFETCH(bool, wrongHost);
        QFETCH(bool, verify);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        // Keeps the two faults apart: the wrong host row trusts the CA and connects to
        // "localhost", the other uses the right address without the CA. Each certificate then has
        // one thing wrong with it. The call has to precede the check, whose connection uses this
        // configuration.
        trustTestCa(wrongHost);
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        RetrievalRig rig{m_parts->shared()};
        const int acc =
            addAccount(rig, *dovecot, security, 0,
                       wrongHost ? QByteArray("localhost") : QByteArray("127.0.0.1"), verify);
        QVERIFY(rig.check(acc));
        const ServerInfo &a = rig.accounts.At(acc);
        QVERIFY(!a.MailboxLocked);
        if (verify) {
            QVERIFY(!loginSent(m_parts->logs));
            QVERIFY(firstRecord(m_parts->logs, "TLS error: certificate not accepted: ") >= 0);
            QVERIFY(eventsHave(a, "TLS error: certificate not accepted: "));
            // A refused certificate must leave the server's mailbox as it was: both messages are
            // still there, none was filed, and the account is not queued again.
            QCOMPARE(dovecot->messageCount(QStringLiteral("alice")), kMessages.size());
            QVERIFY(rig.box(acc, MailBox::Processing).isEmpty());
            QVERIFY(!rig.queue.IsQueued(rig.accounts.idOf(acc)));
            return;
        }
        // With verification off the same fault must still be logged, though the session goes on
        // and fetches and deletes as usual.
        QVERIFY(firstRecord(m_parts->logs, "Certificate not verified (verification is off): ") >=
                0);
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), kMessages.size());
        QCOMPARE(dovecot->messageCount(QStringLiteral("alice")), 0);
        QVERIFY(eventsHave(a, "Session completed successfully"));
    }

    void stlsFailureNeverLogsInClear_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("refused") << QByteArray("-ERR TLS not available\r\n")
                                 << QByteArray(
                                        "TLS error: server refuses STLS, not logging in: -ERR");
        // A server that says yes and then answers the handshake in clear text.
        QTest::newRow("accepted, no handshake")
            << QByteArray("+OK go ahead\r\n") << QByteArray("Error checking mail: ");
    }
    void stlsFailureNeverLogsInClear()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, event);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        ScriptedPop3Server server;
        server.expect("STLS", reply);
        // A reply to USER is prepared although USER must not come: a client that fell back to
        // clear text would get an answer, and its command would show up in commands().
        server.expect("USER", "+OK\r\n");
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        rig.accounts.At(acc).Settings.Security = Security::Stls;
        QVERIFY(rig.check(acc, 30000));
        QCOMPARE(server.commands().value(0), QByteArray("STLS"));
        // Looks only at how each command begins, not at the whole list, since in the row without a
        // handshake the client's TLS bytes may reach the server as further input.
        for (const QByteArray &c : server.commands())
            QVERIFY2(!c.startsWith("USER") && !c.startsWith("PASS") && !c.startsWith("APOP"),
                     c.constData());
        // The same rule seen from the client's side: its log must show no login command either.
        QVERIFY(!loginSent(m_parts->logs));
        QVERIFY(eventsHave(rig.accounts.At(acc), event));
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
    }

    // The server's greeting arrives where the client expects a handshake, so TLS fails before the
    // POP3 session begins. Not one command may reach the server, and the user gets the general
    // error for a failed check.
    void implicitTlsToAPlainServer()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        ScriptedPop3Server server; // greets in clear, never shakes hands
        server.expect("USER", "+OK\r\n");
        QVERIFY(server.listen());
        RetrievalRig rig{m_parts->shared()};
        const int acc = rig.addAccount("u", "p", server.port());
        rig.accounts.At(acc).Settings.Security = Security::Tls;
        QVERIFY(rig.check(acc, 30000));
        QVERIFY(server.commands().isEmpty());
        QVERIFY(eventsHave(rig.accounts.At(acc), "Error checking mail: "));
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
        QVERIFY(!loginSent(m_parts->logs));
    }
};

QTEST_GUILESS_MAIN(TestConnectorTls)
#include "tst_connectortls.moc"
