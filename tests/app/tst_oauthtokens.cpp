// SPDX-License-Identifier: GPL-3.0-or-later
// Where OAuth2 tokens are kept and when they are renewed: the owner-only file
// when no keyring answers (a damaged file is never written over), the stored
// token while it is good, the refresh grant before it expires or after the
// server refused it, against the test's own provider on loopback.
#include "Logs.h"
#include "OAuthServer.h"
#include "OAuthTokenSource.h"
#include "ServerInfo.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The tests run a token store and a token source in a temporary folder against a provider started
// once for the whole class. Before each test and each data row, init removes the token file and
// makes the provider grant refreshes again. Answers come through callbacks: tests of the plain
// file read them straight after the call, while ask and the keyring test turn the event loop until
// one arrives. The renewal test joins the parts by seeding the store, asking the source, then
// comparing the provider's refresh counter and the file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A file that can't be opened gives the same empty result as an empty one, so callers compare
    // with content they expect to find.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestOAuthTokens : public QObject
{
    Q_OBJECT

    std::unique_ptr<OAuthServer> m_provider;
    // Shared by all tests; the folder and what is left in it go when the test object is destroyed.
    QTemporaryDir m_home;

    QString providers() const { return m_home.filePath(u"OAuth2.ini"_s); }
    QString tokenFile() const { return m_home.filePath(u"OAuth2Tokens.json"_s); }

    // Both store and ask use this account, so the key the tokens are written under is the one the
    // source looks up. "Test" is the section name in the provider file, and "work" comes back in
    // the "never signed in" message.
    static AccountSettings account()
    {
        AccountSettings a;
        a.Name = "work";
        a.User = "alice";
        a.OAuthProvider = "Test";
        a.AuthType = AuthType::XOAuth2;
        return a;
    }

    // Turns the callback into a return value. The event loop has to run meanwhile, or the network
    // replies of a refresh would not be handled. It gives up after 300 waits of 50 ms, 15 seconds,
    // with an empty token and "no answer", which no row of the renewal table accepts.
    static TokenAnswer ask(TokenSource &source, bool renew)
    {
        std::optional<TokenAnswer> got;
        source.requestToken(account(), renew, [&](const TokenAnswer &a) { got = a; });
        for (int i = 0; i < 300 && !got; ++i)
            QTest::qWait(50);
        return got.value_or(TokenAnswer{{}, "no answer"});
    }

    // Relies on write answering before it returns, as it does for a store made with false; an
    // answer that came later would count as a failure here.
    bool store(OAuthTokenStore &s, const OAuthTokens &t)
    {
        bool ok = false;
        s.write(OAuthTokenSource::storeKey(account()), t, [&](bool r, const QString &) { ok = r; });
        return ok;
    }

    // Whether tokens for one key were stored, and the problem when not.
    static std::pair<bool, QString> writeOne(OAuthTokenStore &s)
    {
        // Starts as success, so a test that expects a refusal passes only if the callback really
        // ran and said false.
        std::pair<bool, QString> result{true, {}};
        s.write(u"P/a"_s, {"at", "rt", {}}, [&](bool r, const QString &p) { result = {r, p}; });
        return result;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Made here and not in the constructor because a QSKIP in initTestCase skips every test of
        // the class. The provider must exist before the file below, which takes its two endpoints
        // from it.
        m_provider = std::make_unique<OAuthServer>();
        if (!m_provider->error().isEmpty())
            QSKIP(qPrintable(m_provider->error()));
        QFile f(providers());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Test]\nAuthorizationUrl=" + m_provider->url(u"/authorize"_s).toEncoded() +
                "\nTokenUrl=" + m_provider->url(u"/token"_s).toEncoded() +
                "\nScope=mail\nClientId=quorvel-test\n");
    }

    void init()
    {
        // The result is ignored: before the first test there is no file to remove.
        QFile::remove(tokenFile());
        QVERIFY(m_provider->configure(u"refuse_refresh"_s, "0"));
    }

    void fileIsOwnerOnlyAndKeepsOtherKeys()
    {
        Logs logs;
        OAuthTokenStore s(tokenFile(), logs, false);
        // One token set with an expiry and one with a null expiry: both must come back equal from
        // the file.
        const OAuthTokens a{"at-a", "rt-a", QDateTime::fromSecsSinceEpoch(2000000000)};
        const OAuthTokens b{"at-b", "rt-b", {}};
        bool ok = false;
        s.write(u"P/a"_s, a, [&](bool r, const QString &) { ok = r; });
        QVERIFY(ok);
        s.write(u"P/b"_s, b, [&](bool r, const QString &) { ok = r; });
        QVERIFY(ok);
        // Qt keeps one hex digit per class of user, the last two being group and others. Mode 0600
        // leaves 0 under this mask; 0644 would leave 0x44.
        QCOMPARE(QFile(tokenFile()).permissions() & 0x0077, QFileDevice::Permissions());
        std::optional<OAuthTokens> back;
        s.read(u"P/a"_s, [&](const std::optional<OAuthTokens> &t, const QString &) { back = t; });
        QCOMPARE(back, std::optional<OAuthTokens>(a));
        s.read(u"P/b"_s, [&](const std::optional<OAuthTokens> &t, const QString &) { back = t; });
        QCOMPARE(back, std::optional<OAuthTokens>(b));
        s.read(u"P/none"_s,
               [&](const std::optional<OAuthTokens> &t, const QString &) { back = t; });
        // back still held P/b's tokens from the read before, so this also shows that the callback
        // ran and reported nothing found.
        QVERIFY(!back);
    }

    void damagedFileIsNotWrittenOver()
    {
        QFile f(tokenFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{ not json");
        // Closed first, so that the bytes are on disk when the store looks at them.
        f.close();
        Logs logs;
        OAuthTokenStore s(tokenFile(), logs, false);
        const auto [ok, problem] = writeOne(s);
        QVERIFY(!ok);
        QVERIFY(problem.contains(u"damaged"_s));
        QCOMPARE(readAll(tokenFile()), QByteArray("{ not json"));
    }

    // A FIFO in the token file's place is no token file: neither read (that
    // would wait for a writer for ever) nor replaced.
    void fifoInPlaceOfTheFileIsRefused()
    {
        // The mode lets the owner read and write, so the refusal has to come from the kind of file
        // and not from its permissions. mkfifo fails on an existing path; init has cleared it.
        QVERIFY(::mkfifo(QFile::encodeName(tokenFile()).constData(), 0600) == 0);
        Logs logs;
        OAuthTokenStore s(tokenFile(), logs, false);
        QString readProblem;
        std::optional<OAuthTokens> back;
        s.read(u"P/a"_s, [&](const std::optional<OAuthTokens> &t, const QString &p) {
            back = t;
            readProblem = p;
        });
        QVERIFY(!back);
        QVERIFY2(readProblem.contains(u"cannot read"_s), qPrintable(readProblem));
        const auto [ok, problem] = writeOne(s);
        QVERIFY(!ok);
        QVERIFY2(problem.contains(u"cannot read"_s), qPrintable(problem));
        // isFile is false for a FIFO, so a regular file put in its place would show here.
        QVERIFY(!QFileInfo(tokenFile()).isFile());
        QFile::remove(tokenFile());
    }

    // Without a session bus no keyring answers: the file takes over and the
    // log says so, without a token in it.
    void noKeyringFallsBackToTheFile()
    {
        // Set before the store is made. It stays set for the rest of the process, which the other
        // tests don't notice since their stores are made with false.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-test-bus");
        Logs logs;
        OAuthTokenStore s(tokenFile(), logs, true);
        std::optional<bool> ok;
        s.write(u"P/a"_s, {"at-secret", "rt-secret", {}}, [&](bool r, const QString &) { ok = r; });
        // Here the answer may come late, because the keyring is tried first: up to 600 waits of 50
        // ms, 30 seconds. The optional tells "no answer yet" from "failed".
        for (int i = 0; i < 600 && !ok; ++i)
            QTest::qWait(50);
        QVERIFY(ok.has_value());
        QVERIFY(*ok);
        QVERIFY(s.usesFile());
        QVERIFY(readAll(tokenFile()).contains("at-secret"));
        bool logged = false;
        for (const QByteArray &r : logs.records(LogKind::Connector)) {
            // Both tokens contain "secret", so one search covers the access token and the refresh
            // token.
            QVERIFY(!r.contains("secret"));
            logged = logged || r.contains("No keyring answers");
        }
        QVERIFY(logged);
    }

    // The rows hold the renewal margin between 30 seconds, which is renewed unasked, and 3600,
    // which is not. With renew set, even a token good for an hour is replaced. In the "refresh
    // refused" row the provider's counter must not move, hence false under refreshed.
    void renewal_data()
    {
        QTest::addColumn<int>("expiresInSecs"); // 0: nothing stored
        QTest::addColumn<bool>("renew");
        QTest::addColumn<bool>("refreshRefused");
        QTest::addColumn<bool>("refreshed");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("stored token still good") << 3600 << false << false << false << QByteArray();
        QTest::newRow("about to expire") << 30 << false << false << true << QByteArray();
        QTest::newRow("refused by the server") << 3600 << true << false << true << QByteArray();
        QTest::newRow("refresh refused")
            << 30 << false << true << false << QByteArray("token refresh failed");
        QTest::newRow("never signed in")
            << 0 << false << false << false
            << QByteArray("not signed in: run quorvel --authorize \"work\"");
    }
    void renewal()
    {
        QFETCH(int, expiresInSecs);
        QFETCH(bool, renew);
        QFETCH(bool, refreshRefused);
        QFETCH(bool, refreshed);
        QFETCH(QByteArray, error);
        QVERIFY(m_provider->configure(u"refuse_refresh"_s, refreshRefused ? "1" : "0"));
        Logs logs;
        OAuthTokenStore s(tokenFile(), logs, false);
        OAuthTokenSource source(providers(), s);
        // The provider has to know the refresh token, and for the same user as account(), before
        // the source can redeem it.
        QVERIFY(m_provider->addRefreshToken(m_refresh, "alice"));
        // The provider lives through all rows and its counter is not reset, so only the difference
        // counts.
        const int before = m_provider->count(u"refresh"_s);
        if (expiresInSecs > 0)
            QVERIFY(store(
                s, {"at-stored", m_refresh, QDateTime::currentDateTime().addSecs(expiresInSecs)}));
        const TokenAnswer a = ask(source, renew);
        QCOMPARE(m_provider->count(u"refresh"_s) - before, refreshed ? 1 : 0);
        if (!error.isEmpty()) {
            QVERIFY(a.token.isEmpty());
            QVERIFY2(a.error.contains(error), a.error.constData());
            return;
        }
        QVERIFY2(!a.token.isEmpty(), a.error.constData());
        // Checks both directions: without a refresh the token must be the stored one, after a
        // refresh it must be a different one.
        QCOMPARE(a.token == "at-stored", !refreshed);
        if (refreshed) // stored again, with the refresh token kept
            QVERIFY(readAll(tokenFile()).contains(a.token));
    }

private:
    QByteArray m_refresh = "rt-known";
};

QTEST_MAIN(TestOAuthTokens)
#include "tst_oauthtokens.moc"
