// SPDX-License-Identifier: GPL-3.0-or-later
// OAuth2 sign-in against a real Dovecot whose oauth2 passdb asks the test's
// own provider (token introspection on loopback): XOAUTH2 and OAUTHBEARER over
// TLS and STLS, an expired token renewed once, the provider's JSON error in the
// Connector log, and no token on a clear connection.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "DovecotFixture.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "OAuthServer.h"
#include "RetrievalRig.h"
#include "TokenSource.h"

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The second body starts with a dot, which POP3 doubles on the wire. The tests use the size of
// this list as the expected number of messages.
const QList<QByteArray> kMessages = {
    "From: a@example.org\r\nSubject: one\r\n\r\nbody\r\n",
    "From: b@example.org\r\nSubject: two\r\n\r\n.dot\r\n",
};

// Answers inside the request itself and records the renew flag each time. When the list is empty
// the answer carries an error, so a test with one token cannot succeed by way of a renewal.
class ListTokenSource : public TokenSource
{
public:
    QList<QByteArray> tokens;
    QList<bool> requests;
    void requestToken(const AccountSettings &, bool renew,
                      std::function<void(const TokenAnswer &)> answer) override
    {
        requests.append(renew);
        if (tokens.isEmpty())
            answer({{}, "none left"});
        else
            answer({tokens.takeFirst(), {}});
    }
};

QList<QByteArray> connectorLog(const Logs &logs)
{
    return logs.records(LogKind::Connector);
}

bool logHas(const Logs &logs, const QByteArray &text)
{
    const QList<QByteArray> log = connectorLog(logs);
    return std::any_of(log.begin(), log.end(),
                       [&](const QByteArray &r) { return r.contains(text); });
}

bool eventsHave(const ServerInfo &a, const QByteArray &text)
{
    return std::any_of(a.EventList.begin(), a.EventList.end(),
                       [&](const QByteArray &e) { return e.contains(text); });
}

} // namespace

class TestConnectorOAuthDovecot : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

    // Holds the server's key and certificate for the whole run; the directory is removed with the
    // test object.
    QTemporaryDir m_pki;
    QSslConfiguration m_systemDefault;
    // Set once by initTestCase(). When it is not empty there is neither a provider nor a
    // certificate, so a test has to check it before it calls startDovecot().
    QString m_skip;
    // Shared by all tests, so tokens added by one remain known in the next. That is why the tests
    // use different token names and compare the request count with an earlier value.
    std::unique_ptr<OAuthServer> m_provider;

    QString pki(const char *name) const { return m_pki.filePath(QLatin1String(name)); }

    bool openssl(const QStringList &args)
    {
        QProcess p;
        p.setWorkingDirectory(m_pki.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(u"openssl"_s, args);
        // waitForFinished() is false after 60 seconds and also when the program could not start;
        // the exit code counts only once the process has ended. The merged channels put the error
        // text into the warning.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("openssl: %s", p.readAll().constData());
            return false;
        }
        return true;
    }

    // Needs m_provider and the certificate files, so it works only after a complete
    // initTestCase(). The user, TLS and the provider's URL are set before the start and the mail
    // is delivered after it. A failed start returns null, which callers must check.
    std::unique_ptr<DovecotFixture> startDovecot()
    {
        auto d = std::make_unique<DovecotFixture>();
        d->addUser(u"alice"_s, u"not-used"_s);
        d->setTls(pki("server.pem"), pki("server.key"));
        d->setOAuth2(m_provider->url(u"/introspect"_s).toString());
        QString error;
        if (!d->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        for (const QByteArray &m : kMessages)
            d->deliver(u"alice"_s, m);
        return d;
    }

    static int addAccount(RetrievalRig &rig, const DovecotFixture &d, Security security,
                          AuthType type)
    {
        // Only Tls uses the port that is encrypted from the start. Stls and Plain both connect to
        // the ordinary port and differ just in the setting below. The password stays empty because
        // the token takes its place.
        const int acc =
            rig.addAccount("alice", {}, security == Security::Tls ? d.pop3sPort() : d.port(), type);
        rig.accounts.At(acc).Settings.Security = security;
        return acc;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_systemDefault = QSslConfiguration::defaultConfiguration();
        if (!QSslSocket::supportsSsl())
            m_skip = u"Qt has no TLS backend here"_s;
        else if (QStandardPaths::findExecutable(u"openssl"_s).isEmpty())
            m_skip = u"openssl is not installed: run ./scripts/deps.sh test"_s;
        else if (!DovecotFixture::isInstalled())
            m_skip = DovecotFixture::notInstalledReason();
        // Returns without failing, and each test then skips itself with the stored reason.
        if (!m_skip.isEmpty())
            return;
        m_provider = std::make_unique<OAuthServer>();
        QVERIFY2(m_provider->error().isEmpty(), qPrintable(m_provider->error()));
        QVERIFY(openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                         u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s,
                         pki("server.key"), u"-out"_s, pki("server.pem"), u"-days"_s, u"2"_s,
                         u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                         u"subjectAltName=IP:127.0.0.1"_s}));
        // The certificate is its own issuer, so adding it as a CA makes it verifiable. The default
        // configuration holds for the whole process and is taken by sockets created later, so this
        // must come before a test connects.
        QSslConfiguration c = m_systemDefault;
        c.addCaCertificates(QSslCertificate::fromPath(pki("server.pem")));
        QSslConfiguration::setDefaultConfiguration(c);
    }

    // Also correct after a skipped set-up, since the original configuration is saved before the
    // first check.
    void cleanupTestCase() { QSslConfiguration::setDefaultConfiguration(m_systemDefault); }

    void init()
    {
        // Replacing the parts drops the records of the test before, so the log searches see only
        // the current session.
        m_parts = std::make_unique<LocalConnectorParts>();
        m_parts->settings.ConnectorTimeout = 20;
        m_parts->logs.setLimit(std::nullopt);
    }

    void signsIn_data()
    {
        QTest::addColumn<int>("authType");
        QTest::addColumn<int>("security");
        QTest::newRow("XOAUTH2, TLS") << 2 << 1;
        QTest::newRow("XOAUTH2, STLS") << 2 << 2;
        QTest::newRow("OAUTHBEARER, TLS") << 3 << 1;
        QTest::newRow("OAUTHBEARER, STLS") << 3 << 2;
    }
    void signsIn()
    {
        QFETCH(int, authType);
        QFETCH(int, security);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        // Each row gets its own token: XOAUTH2 over TLS gives 2 * 10 + 1, "good-21", and
        // OAUTHBEARER over STLS gives "good-32".
        const QByteArray token = "good-" + QByteArray::number(authType * 10 + security);
        QVERIFY(m_provider->addToken(token, "alice"));
        RetrievalRig rig{m_parts->shared()};
        // Shared with the connector, so the test can still read the recorded requests after the
        // check.
        auto source = std::make_shared<ListTokenSource>();
        source->tokens = {token};
        rig.connector.setTokenSource(source);
        const int acc = addAccount(rig, *dovecot, Security(security), AuthType(authType));
        QVERIFY(rig.check(acc));
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), kMessages.size());
        // A completed session removes the mail from the server, so both messages are in Processing
        // and none is left in the mailbox.
        QCOMPARE(dovecot->messageCount(u"alice"_s), 0);
        QVERIFY(eventsHave(rig.accounts.At(acc), "Session completed successfully"));
        QCOMPARE(source->requests, QList<bool>{false});
        QVERIFY(logHas(m_parts->logs, authType == 2 ? ">> AUTH XOAUTH2" : ">> AUTH OAUTHBEARER"));
        for (const QByteArray &r : connectorLog(m_parts->logs))
            QVERIFY2(!r.contains(token), r.constData());
    }

    // The first token has expired: Dovecot passes on the provider's error,
    // the session logs it, takes a new token and goes on.
    void expiredTokenRenewed_data()
    {
        QTest::addColumn<int>("authType");
        QTest::newRow("XOAUTH2") << 2;
        QTest::newRow("OAUTHBEARER") << 3;
    }
    void expiredTokenRenewed()
    {
        QFETCH(int, authType);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        const QByteArray old = "expired-" + QByteArray::number(authType);
        const QByteArray fresh = "fresh-" + QByteArray::number(authType);
        // The false marks the token as no longer valid, so the provider knows it but refuses it.
        // The order in the source below puts it first, which forces the renewal.
        QVERIFY(m_provider->addToken(old, "alice", false));
        QVERIFY(m_provider->addToken(fresh, "alice"));
        RetrievalRig rig{m_parts->shared()};
        auto source = std::make_shared<ListTokenSource>();
        source->tokens = {old, fresh};
        rig.connector.setTokenSource(source);
        const int acc = addAccount(rig, *dovecot, Security::Tls, AuthType(authType));
        QVERIFY(rig.check(acc));
        QCOMPARE(source->requests, (QList<bool>{false, true}));
        // Dovecot passes the failure on as RFC 7628 3.2.2's JSON status.
        QVERIFY2(logHas(m_parts->logs, "OAuth2 error from server: {\"status\":\""),
                 qPrintable(dovecot->logText()));
        QCOMPARE(rig.box(acc, MailBox::Processing).size(), kMessages.size());
        QVERIFY(eventsHave(rig.accounts.At(acc), "Session completed successfully"));
        for (const QByteArray &r : connectorLog(m_parts->logs))
            QVERIFY2(!r.contains(old) && !r.contains(fresh), r.constData());
    }

    // Both tokens refused: the provider's error is in the log and the mail
    // stays on the server.
    void refusedTwice()
    {
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        QVERIFY(m_provider->addToken("revoked-1", "alice", false));
        // This token is valid but belongs to another user than the account's "alice", so the
        // second attempt fails for a different reason than the first.
        QVERIFY(m_provider->addToken("wrong-user", "mallory"));
        RetrievalRig rig{m_parts->shared()};
        auto source = std::make_shared<ListTokenSource>();
        source->tokens = {"revoked-1", "wrong-user", "never-asked"};
        rig.connector.setTokenSource(source);
        const int acc = addAccount(rig, *dovecot, Security::Stls, AuthType::XOAuth2);
        // True even though the sign-in fails, so this result says nothing about success; the
        // events and the two mailboxes below do.
        QVERIFY(rig.check(acc));
        // The third token stays in the list: one renewal is allowed in a session, and the second
        // refusal ends it.
        QCOMPARE(source->requests, (QList<bool>{false, true}));
        QVERIFY(logHas(m_parts->logs, "OAuth2 error from server: {"));
        QVERIFY(eventsHave(rig.accounts.At(acc), "Server reports error: -ERR"));
        QVERIFY(rig.box(acc, MailBox::Processing).isEmpty());
        QCOMPARE(dovecot->messageCount(u"alice"_s), kMessages.size());
        QVERIFY(!rig.accounts.At(acc).MailboxLocked);
    }

    void noTokenInClear_data()
    {
        QTest::addColumn<int>("authType");
        QTest::newRow("XOAUTH2") << 2;
        QTest::newRow("OAUTHBEARER") << 3;
    }
    void noTokenInClear()
    {
        QFETCH(int, authType);
        if (!m_skip.isEmpty())
            QSKIP(qPrintable(m_skip));
        auto dovecot = startDovecot();
        QVERIFY(dovecot);
        // Taken before the check, because earlier tests have already used the provider; an equal
        // count afterwards proves that no token reached it.
        const int introspections = m_provider->count(u"introspect"_s);
        RetrievalRig rig{m_parts->shared()};
        auto source = std::make_shared<ListTokenSource>();
        source->tokens = {"clear-token"};
        rig.connector.setTokenSource(source);
        const int acc = addAccount(rig, *dovecot, Security::Plain, AuthType(authType));
        QVERIFY(rig.check(acc));
        QVERIFY(source->requests.isEmpty());
        QVERIFY(!logHas(m_parts->logs, ">> AUTH"));
        QVERIFY(logHas(m_parts->logs, ">> QUIT"));
        QVERIFY(eventsHave(rig.accounts.At(acc), "OAuth2 sign-in needs TLS"));
        QCOMPARE(m_provider->count(u"introspect"_s), introspections);
        // Nothing was retrieved, so all the messages must still be on the server.
        QCOMPARE(dovecot->messageCount(u"alice"_s), kMessages.size());
    }
};

QTEST_MAIN(TestConnectorOAuthDovecot)
#include "tst_connectoroauthdovecot.moc"
