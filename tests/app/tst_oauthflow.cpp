// SPDX-License-Identifier: GPL-3.0-or-later
// OAuth2 providers as data and the code flow against the test's own provider
// on loopback: the test plays the browser by following the redirect to the
// program's loopback port; PKCE is checked by the provider, a refresh token
// gives a new access token, and no client secret is ever sent.
#include "OAuthFlow.h"
#include "OAuthProviders.h"
#include "OAuthServer.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

// One provider serves all tests, while its settings and the list of opened addresses are reset by
// init() before each test and each row.
class TestOAuthFlow : public QObject
{
    Q_OBJECT

    std::unique_ptr<OAuthServer> m_provider;
    // The redirect back to the loopback port is followed by Qt 6's default redirect policy; no
    // code here handles it.
    QNetworkAccessManager m_browser;
    QList<QUrl> m_opened;

    // The addresses come from the running provider, so this can be called only once initTestCase()
    // has made it.
    OAuthProvider provider() const
    {
        OAuthProvider p;
        p.name = u"Test"_s;
        p.authorizationUrl = m_provider->url(u"/authorize"_s);
        p.tokenUrl = m_provider->url(u"/token"_s);
        p.scope = u"mail offline_access"_s;
        p.clientId = u"quorvel-test"_s;
        return p;
    }

    // The browser: follows the provider's redirect back to our loopback port.
    std::function<void(const QUrl &)> browser()
    {
        // get() returns at once; the request and its redirect proceed while wait() runs the event
        // loop. The caller owns the reply, hence the deleteLater().
        return [this](const QUrl &url) {
            m_opened.append(url);
            QNetworkReply *r = m_browser.get(QNetworkRequest(url));
            connect(r, &QNetworkReply::finished, r, &QObject::deleteLater);
        };
    }

    // Runs a flow until it has ended; the tokens, or the reason in *failure.
    static OAuthTokens wait(OAuthFlow &flow, QString *failure)
    {
        // The spies exist only after the caller has started the flow, so a signal sent from inside
        // authorize() or refresh() itself would be missed; the flow has to report from the event
        // loop.
        QSignalSpy done(&flow, &OAuthFlow::finished);
        QSignalSpy failed(&flow, &OAuthFlow::failed);
        // At most 300 * 100 ms, about 30 seconds. The wait ends early for finished(); a failure is
        // noticed when the current 100 ms are over.
        for (int i = 0; i < 300 && done.isEmpty() && failed.isEmpty(); ++i)
            done.wait(100);
        // *failure is written only on failed(). After a timeout it keeps its old value and the
        // tokens are empty, so callers must check both.
        if (!failed.isEmpty())
            *failure = failed.first().first().toString();
        return done.isEmpty() ? OAuthTokens() : done.first().first().value<OAuthTokens>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant, so the type has to be registered before
        // the first spy is made.
        qRegisterMetaType<OAuthTokens>();
        m_provider = std::make_unique<OAuthServer>();
        // A skip here skips every test of the class, none of which could use a provider that did
        // not start.
        if (!m_provider->error().isEmpty())
            QSKIP(qPrintable(m_provider->error()));
    }

    void init()
    {
        m_opened.clear();
        // Sets the id that provider() sends; the "unknown client id" row fails because its id
        // differs from this one.
        QVERIFY(m_provider->configure(u"client_id"_s, "quorvel-test"));
        QVERIFY(m_provider->configure(u"expires_in"_s, "3600"));
    }

    void providersFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("problems");
        // Also appended after a broken section below, to show that one bad entry does not cost the
        // entries after it.
        const QByteArray good = "[Good]\nAuthorizationUrl=https://login.example/a\n"
                                "TokenUrl=https://login.example/t\nScope=mail\nClientId=abc\n";
        QTest::newRow("complete") << good << QStringList{u"Good"_s} << QStringList();
        QTest::newRow("loopback http")
            << QByteArray("[Local]\nAuthorizationUrl=http://127.0.0.1:8080/a\n"
                          "TokenUrl=http://localhost:8080/t\nClientId=x\n")
            << QStringList{u"Local"_s} << QStringList();
        QTest::newRow("no client id")
            << QByteArray("[A]\nAuthorizationUrl=https://a/a\nTokenUrl=https://a/t\n") + good
            << QStringList{u"Good"_s} << QStringList{u"A: no ClientId"_s};
        QTest::newRow("http over the network")
            << QByteArray("[B]\nAuthorizationUrl=http://login.example/a\n"
                          "TokenUrl=https://login.example/t\nClientId=x\n")
            << QStringList() << QStringList{u"B: AuthorizationUrl is not an https address"_s};
        // A missing address gets the same message as one that is not https.
        QTest::newRow("token url missing")
            << QByteArray("[C]\nAuthorizationUrl=https://login.example/a\nClientId=x\n")
            << QStringList() << QStringList{u"C: TokenUrl is not an https address"_s};
    }
    void providersFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, names);
        QFETCH(QStringList, problems);
        QTemporaryDir home;
        const QString path = OAuthProviders::filePath(home.path());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        // Closing flushes the text, so that load() reads the whole file.
        f.close();
        QStringList found;
        QStringList got;
        for (const OAuthProvider &p : OAuthProviders::load(path, &found))
            got.append(p.name);
        QCOMPARE(got, names);
        QCOMPARE(found, problems);
        QString why;
        // Names are found regardless of case: "good" has to find "Good".
        if (!names.isEmpty())
            QVERIFY(OAuthProviders::find(path, names.first().toLower(), &why).has_value());
        QVERIFY(!OAuthProviders::find(path, u"Nobody"_s, &why));
        QVERIFY(why.contains(u"no provider \"Nobody\""_s));
    }

    void codeFlowWithPkce()
    {
        OAuthFlow flow(provider());
        flow.authorize(browser());
        QString failure;
        const OAuthTokens t = wait(flow, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(t.accessToken.startsWith("at-"));
        QVERIFY(t.refreshToken.startsWith("rt-"));
        // The provider is set to 3600 seconds; asking for more than 3000 leaves ten minutes for a
        // slow run.
        QVERIFY(t.expiresAt > QDateTime::currentDateTime().addSecs(3000));
        QCOMPARE(m_opened.size(), 1);
        const QUrlQuery q(m_opened.first());
        QCOMPARE(q.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
        // An S256 challenge is a SHA-256 hash of 32 bytes in base64url without padding: 256 bits
        // at 6 per character make 43 characters.
        QCOMPARE(q.queryItemValue(u"code_challenge"_s).size(), 43);
        // The address is percent-encoded inside the query and must be decoded fully before QUrl
        // can give its host.
        QVERIFY(QUrl(q.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded)).host() ==
                u"127.0.0.1"_s);
        QCOMPARE(m_provider->count(u"secret_seen"_s), 0);

        // The refresh token gives a new access token.
        OAuthFlow again(provider());
        // A new flow object, and no browser: the refresh token alone has to be enough.
        again.refresh(t.refreshToken);
        const OAuthTokens renewed = wait(again, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(renewed.accessToken.startsWith("at-"));
        QVERIFY(renewed.accessToken != t.accessToken);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<QByteArray>("clientId");
        QTest::addColumn<QByteArray>("refreshToken");
        QTest::newRow("unknown client id") << false << QByteArray("someone-else") << QByteArray();
        QTest::newRow("refresh token refused")
            << true << QByteArray("quorvel-test") << QByteArray("rt-unknown");
        QTest::newRow("no refresh token") << true << QByteArray("quorvel-test") << QByteArray();
    }
    void failures()
    {
        QFETCH(bool, refresh);
        QFETCH(QByteArray, clientId);
        QFETCH(QByteArray, refreshToken);
        OAuthProvider p = provider();
        p.clientId = QString::fromLatin1(clientId);
        OAuthFlow flow(p);
        if (refresh)
            flow.refresh(refreshToken);
        else
            flow.authorize(browser());
        QString failure;
        const OAuthTokens t = wait(flow, &failure);
        QVERIFY(t.accessToken.isEmpty());
        // Empty tokens alone would also fit a timeout; only a reason in failure shows that the
        // flow reported its end.
        QVERIFY2(!failure.isEmpty(), "the flow neither failed nor ended");
    }
};

QTEST_MAIN(TestOAuthFlow)
#include "tst_oauthflow.moc"
