// SPDX-License-Identifier: GPL-3.0-or-later
// The OAuth2 sign-in of the POP3 client session in memory: XOAUTH2 and
// OAUTHBEARER over AUTH, the initial response in the command or after the
// server's empty challenge, the provider's error challenge in the log, one new
// token after a refusal, and no token ever on a clear connection or in the log.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "FakePop3.h"
#include "SaslOAuth.h"
#include "ServerInfo.h"
#include "TokenSource.h"

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Answers with the next of its tokens (or its error), at once or when told.
class FakeTokenSource : public TokenSource
{
public:
    // Handed out from the front, so the list order is the order of the answers. Once it is empty,
    // next() answers with error and an empty token.
    QList<QByteArray> tokens;
    QByteArray error = "no token";
    bool deferred = false;
    QList<bool> requests; // the renew flag of every request
    // Filled only when deferred is set. The test then calls it itself, which stands for an answer
    // that comes later from the event loop. There is one slot, so a second deferred request
    // replaces the first.
    std::function<void(const TokenAnswer &)> pending;

    // The flag is recorded before the answer is given, because without deferred the callback runs
    // inside this call and the session may already send its AUTH line before it returns.
    void requestToken(const AccountSettings &, bool renew,
                      std::function<void(const TokenAnswer &)> answer) override
    {
        requests.append(renew);
        if (deferred)
            pending = std::move(answer);
        else
            answer(next());
    }
    TokenAnswer next()
    {
        if (tokens.isEmpty())
            return {{}, error};
        // Taking the token out of the list makes a renewal return the next one: with
        // "expired-token", "fresh-token" the first request gets the former and the renewal the
        // latter.
        return {tokens.takeFirst(), {}};
    }
};

class OAuthEnv : public RecordingEnv
{
public:
    using RecordingEnv::RecordingEnv;
    // Null stands for an application without any token source; unusableTokens() relies on that
    // case.
    FakeTokenSource *source = nullptr;
    TokenSource *tokenSource() override { return source; }
};

// Drives one session by hand, without a socket: the test plays the server through deliver() and
// reads what the session sent from env.sent. The session is declared last, so it is destroyed
// first, while the account, the environment and the token source still exist.
struct Harness
{
    QTemporaryDir dir;
    LocalConnectorParts parts; // the session's own settings and log
    OAuthEnv env{parts.shared()};
    FakeTokenSource source;
    ServerInfo account{AccountSettings{}};
    std::unique_ptr<ConnectorSession> session;

    explicit Harness(AuthType type, Security security = Security::Tls)
    {
        // The tests search the log both for lines that must be there and for tokens that must not,
        // so no limit is set on it.
        parts.logs.setLimit(std::nullopt);
        account.Settings.Name = "acc";
        // Server, port and user are part of the SASL message. expectedMessage() repeats them as
        // literals, so a change here needs the same change there.
        account.Settings.Server = "pop.test";
        account.Settings.Port = 995;
        account.Settings.User = "me@example.org";
        account.Settings.AuthType = type;
        account.Settings.Security = security;
        account.Settings.Directory = dir.path();
        env.source = &source;
        session = std::make_unique<ConnectorSession>(account, env);
    }

    // Connected, encrypted as the account asks, greeted, its extensions
    // asked for: pipelining is on, and the sign-in still goes one line at a
    // time.
    void open(bool byteByByte = false)
    {
        QVERIFY(session->begin());
        session->connected(account.Settings.Port);
        // With Tls the encryption comes before the greeting; with Stls it comes after the greeting
        // and the STLS exchange below. With Plain neither branch runs and the session goes on in
        // clear.
        if (account.Settings.Security == Security::Tls)
            session->encrypted("TLSv1.3, TEST");
        deliver("+OK ready\r\n", byteByByte);
        if (account.Settings.Security == Security::Stls) {
            // STLS has to be the very first line sent, ahead of CAPA. value(0) gives an empty
            // array when nothing was sent, so the comparison fails instead of reading past the
            // end.
            QCOMPARE(env.sent.value(0), QByteArray("STLS"));
            deliver("+OK begin TLS\r\n", byteByByte);
            session->encrypted("TLSv1.3, TEST");
        }
        QCOMPARE(env.sent.last(), QByteArray("CAPA"));
        // The final dot line completes the CAPA reply and starts the sign-in. Unless the source is
        // deferred, the token is requested and the next line sent before this call returns, so
        // tests can look at the result right after open().
        deliver("+OK\r\nPIPELINING\r\nSASL XOAUTH2 OAUTHBEARER\r\nUIDL\r\n.\r\n", byteByByte);
    }

    void deliver(const QByteArray &bytes, bool byteByByte = false)
    {
        if (!byteByByte) {
            session->received(bytes);
            return;
        }
        // Every byte becomes a read of its own, so "+ \r\n" arrives in four calls and the session
        // must act only when the line is complete.
        for (char c : bytes)
            session->received(QByteArray(1, c));
    }

    // Drops only the two set-up commands. QUIT and STAT stay in the result, so a test that expects
    // no sign-in compares with a list holding just "QUIT".
    QList<QByteArray> authLines() const
    {
        QList<QByteArray> out;
        for (const QByteArray &s : env.sent) {
            if (s != "STLS" && s != "CAPA")
                out.append(s);
        }
        return out;
    }
};

QList<QByteArray> connectorLog(const Harness &h)
{
    return h.parts.logs.records(LogKind::Connector);
}

bool logHas(const Harness &h, const QByteArray &text)
{
    // The list is kept in a variable so that begin() and end() belong to the same object.
    const QList<QByteArray> log = connectorLog(h);
    return std::any_of(log.begin(), log.end(),
                       [&](const QByteArray &r) { return r.contains(text); });
}

bool eventsHave(const QList<QByteArray> &events, const QByteArray &text)
{
    return std::any_of(events.begin(), events.end(),
                       [&](const QByteArray &e) { return e.contains(text); });
}

// The SASL message the client sent: the AUTH line's argument or the line after.
QByteArray clientMessage(const QList<QByteArray> &lines, qsizetype from = 0)
{
    // from is the index of an AUTH line, so a second attempt can be decoded too. An index past the
    // end yields an empty message, which then fails the comparison.
    const QByteArray auth = lines.value(from);
    const QList<QByteArray> words = auth.split(' ');
    // "AUTH XOAUTH2 <base64>" splits into three words and the third is the message. "AUTH XOAUTH2"
    // splits into two, so the message is the following line.
    const QByteArray encoded = words.size() > 2 ? words[2] : lines.value(from + 1);
    return QByteArray::fromBase64(encoded);
}

QByteArray expectedMessage(AuthType type, const QByteArray &token)
{
    // The literal is split before "auth" on purpose: a hex escape takes every hex digit that
    // follows, so "\x01auth" in one piece would read the "a" as part of the escape. The XOAUTH2
    // text below is split for the same reason.
    if (type == AuthType::OAuthBearer)
        return "n,a=me@example.org,\x01host=pop.test\x01port=995\x01"
               "auth=Bearer " +
               token + "\x01\x01";
    return "user=me@example.org\x01"
           "auth=Bearer " +
           token + "\x01\x01";
}

} // namespace

// The first tests check the SaslOAuth helpers alone; from signsIn() on, each test builds a Harness
// and plays a whole server dialogue against the session.
class TestConnectorOAuth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Published examples: RFC 7628 4.1 and the XOAUTH2 description.
    void publishedExamples()
    {
        // Whole encoded strings are compared, so a change of field order, separators or padding
        // fails here even if expectedMessage() were changed along with the code. The OAUTHBEARER
        // message takes host and port as well, XOAUTH2 just user and token.
        QCOMPARE(SaslOAuth::oauthBearerResponse(
                     "user@example.com",
                     "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", "server.example.com", 143),
                 QByteArray("bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MT"
                            "QzAWF1dGg9QmVhcmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMj"
                            "l0Q2c9PQEB"));
        QCOMPARE(SaslOAuth::xoauth2Response("someuser@example.com",
                                            "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"),
                 QByteArray("dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdD"
                            "RxbVRjMk52YjNSbGNrQmhkSFJoZG1semRHRXVZMjl0Q2cBAQ=="));
        // The authorization identity escapes "," and "=" (RFC 5801).
        QVERIFY(QByteArray::fromBase64(SaslOAuth::oauthBearerResponse("a,b=c", "t", "h", 1))
                    .startsWith("n,a=a=2Cb=3Dc,\x01"));
    }

    void challenges_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("challenge");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("empty challenge") << QByteArray("+ \r\n") << true << QByteArray();
        QTest::newRow("bare plus") << QByteArray("+\r\n") << true << QByteArray();
        QTest::newRow("payload") << QByteArray("+ eyJ9\r\n") << true << QByteArray("eyJ9");
        // This reply starts with a plus as well, so the plus alone does not make a challenge: a
        // space or the line end has to follow it.
        QTest::newRow("+OK is a reply")
            << QByteArray("+OK Logged in.\r\n") << false << QByteArray();
        QTest::newRow("-ERR") << QByteArray("-ERR no\r\n") << false << QByteArray();
    }
    void challenges()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, challenge);
        QFETCH(QByteArray, payload);
        QByteArray got;
        QCOMPARE(SaslOAuth::isChallenge(reply, &got), challenge);
        // For a reply that is no challenge, the content of got is left open and not compared.
        if (challenge)
            QCOMPARE(got, payload);
    }

    void errorPayloads_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("shown");
        // The line feed and the tab each turn into one space, so two spaces stand after the comma
        // and the text stays on one log line.
        QTest::newRow("provider JSON on one line")
            << QByteArray("{ \"status\": \"401\",\n\t\"schemes\": \"bearer\" }").toBase64()
            << QByteArray("{ \"status\": \"401\",  \"schemes\": \"bearer\" }");
        // Carriage return, \x01 and \x7f each become a question mark, one for one, unlike the line
        // feed and tab of the row above.
        QTest::newRow("control bytes")
            << QByteArray("bad\r\x01line\x7f").toBase64() << QByteArray("bad??line?");
        QTest::newRow("not base64") << QByteArray("%%%") << QByteArray("(not base64) %%%");
        QTest::newRow("empty") << QByteArray() << QByteArray("(empty)");
        // The mark comes on top of the limit, so the result is three characters longer than
        // kMaxShownError. The 5000 bytes must stay above that constant for the row to test the
        // cut.
        QTest::newRow("too long") << QByteArray(5000, 'x').toBase64()
                                  << QByteArray(SaslOAuth::kMaxShownError, 'x') + "...";
    }
    void errorPayloads()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, shown);
        QCOMPARE(SaslOAuth::describeError(payload), shown);
    }

    void signsIn_data()
    {
        QTest::addColumn<int>("authType");
        QTest::addColumn<int>("security");
        QTest::addColumn<int>("tokenLength");
        QTest::addColumn<bool>("byteByByte");
        // The columns hold the enum values as int: 2 is XOAuth2 and 3 is OAuthBearer, and for the
        // security 1 is Tls and 2 is Stls. Renumbering either enum would change what these rows
        // test.
        for (int type : {2, 3}) {
            const QString mech = type == 2 ? u"XOAUTH2"_s : u"OAUTHBEARER"_s;
            // With the "ya29." prefix the token has 45 bytes, which gives an XOAUTH2 message of 79
            // bytes, 108 in base64, and an AUTH line of 121 characters; OAUTHBEARER reaches 153. A
            // length of 600 gives at least 865, so kMaxAuthCommand has to lie between 153 and 865.
            QTest::addRow("%s, TLS, short token", qPrintable(mech)) << type << 1 << 40 << false;
            QTest::addRow("%s, STLS, short token", qPrintable(mech)) << type << 2 << 40 << false;
            // Too long for the AUTH line: sent after the empty challenge.
            QTest::addRow("%s, TLS, long token", qPrintable(mech)) << type << 1 << 600 << false;
            QTest::addRow("%s, STLS, long token, a byte at a time", qPrintable(mech))
                << type << 2 << 600 << true;
        }
    }
    void signsIn()
    {
        QFETCH(int, authType);
        QFETCH(int, security);
        QFETCH(int, tokenLength);
        QFETCH(bool, byteByByte);
        const AuthType type = AuthType(authType);
        Harness h(type, Security(security));
        const QByteArray token = QByteArray("ya29.") + QByteArray(tokenLength, 'T');
        h.source.tokens = {token};
        h.open(byteByByte);
        QCOMPARE(h.source.requests, QList<bool>{false});
        const QByteArray mech = type == AuthType::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
        QList<QByteArray> lines = h.authLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("AUTH " + mech));
        QVERIFY(lines[0].size() <= SaslOAuth::kMaxAuthCommand);
        const bool inline_ = lines[0].split(' ').size() == 3;
        // The row decides which form is expected, 40 being inline and 600 not, so the session
        // cannot pass by using the wrong one.
        QCOMPARE(inline_, tokenLength < 100);
        if (!inline_) {
            // The session has sent only the mechanism name and must wait here; the message follows
            // the empty challenge as a line of its own.
            QCOMPARE(h.session->phase(), ConnectorSession::Phase::Auth);
            h.deliver("+ \r\n", byteByByte);
            lines = h.authLines();
            QCOMPARE(lines.size(), 2);
        }
        QCOMPARE(clientMessage(lines), expectedMessage(type, token));
        QVERIFY(h.session->loginSent());
        h.deliver("+OK Logged in.\r\n", byteByByte);
        QCOMPARE(h.env.sent.last(), QByteArray("STAT"));

        // The log names the command but neither the token nor its encoding.
        QVERIFY(logHas(h, ">> AUTH " + mech + (inline_ ? " ***" : "")));
        for (const QByteArray &r : connectorLog(h)) {
            QVERIFY2(!r.contains(token), r.constData());
            // lines was read before STAT went out, so its last entry is still the one with the
            // encoded message. Only its tail is searched, since the log rightly holds the start of
            // an inline AUTH line.
            QVERIFY2(!r.contains(lines.last().right(40)), r.constData());
        }
        QVERIFY(!h.session->lastCommand().contains(token));
    }

    // Without TLS the token source is not even asked.
    void refusesWithoutTls_data()
    {
        QTest::addColumn<int>("authType");
        QTest::newRow("XOAUTH2") << 2;
        QTest::newRow("OAUTHBEARER") << 3;
    }
    void refusesWithoutTls()
    {
        QFETCH(int, authType);
        Harness h{AuthType(authType), Security::Plain};
        // A usable token is ready, so the refusal can come only from the clear connection.
        h.source.tokens = {"secret-token"};
        h.open();
        QVERIFY(h.source.requests.isEmpty());
        QCOMPARE(h.authLines(), QList<QByteArray>{"QUIT"});
        QVERIFY(!h.session->loginSent());
        QVERIFY(
            logHas(h, "OAuth2 sign-in needs TLS: the token is not sent over a clear connection"));
        QVERIFY(eventsHave(h.env.events, "OAuth2 sign-in needs TLS"));
        h.deliver("+OK bye\r\n");
        QVERIFY(h.env.closed);
    }

    // The provider's error arrives as a challenge; after the server's refusal
    // the session asks once for a new token and signs in with it.
    void renewsOnceAfterRefusal_data()
    {
        // The mechanisms differ in the line the client must send after an error challenge, before
        // the server gives its final -ERR.
        QTest::addColumn<int>("authType");
        QTest::addColumn<QByteArray>("acknowledgement");
        QTest::newRow("XOAUTH2") << 2 << QByteArray("");
        QTest::newRow("OAUTHBEARER") << 3 << QByteArray("AQ==");
    }
    void renewsOnceAfterRefusal()
    {
        QFETCH(int, authType);
        QFETCH(QByteArray, acknowledgement);
        Harness h{AuthType(authType)};
        h.source.tokens = {"expired-token", "fresh-token"};
        h.open();
        const QByteArray json = R"({"status":"401","schemes":"bearer","scope":"mail"})";
        h.deliver("+ " + json.toBase64() + "\r\n");
        QCOMPARE(h.env.sent.last(), acknowledgement);
        // The session knows of the failure but still waits for the server's -ERR; the new token is
        // used only after that reply.
        QCOMPARE(h.session->phase(), ConnectorSession::Phase::AuthFailed);
        QVERIFY(logHas(h, "OAuth2 error from server: " + json));
        h.deliver("-ERR [AUTH] Authentication failed.\r\n");
        QVERIFY(!h.env.closed);
        QCOMPARE(h.source.requests, (QList<bool>{false, true}));
        // The lines are the first AUTH, the acknowledgement and the second AUTH, so the renewed
        // message starts at index 2.
        QCOMPARE(clientMessage(h.authLines(), 2),
                 expectedMessage(AuthType(authType), "fresh-token"));
        h.deliver("+OK Logged in.\r\n");
        QCOMPARE(h.env.sent.last(), QByteArray("STAT"));
        QVERIFY(logHas(h, "Asking for a new OAuth2 token"));
    }

    void secondRefusalEndsTheSession()
    {
        Harness h(AuthType::XOAuth2);
        // The third token would be used if the session renewed more than once; the two recorded
        // requests show that it does not.
        h.source.tokens = {"one", "two", "three"};
        h.open();
        // This refusal comes without an error challenge before it, so the renewal must not depend
        // on one.
        h.deliver("-ERR [AUTH] Authentication failed.\r\n");
        QVERIFY(!h.env.closed);
        h.deliver("-ERR [AUTH] Authentication failed again.\r\n");
        QVERIFY(h.env.closed);
        QCOMPARE(h.source.requests, (QList<bool>{false, true}));
        // The word "again" appears only in the second reply, which shows that the final refusal is
        // the one reported.
        QVERIFY(eventsHave(h.env.events,
                           "Server reports error: -ERR [AUTH] Authentication failed again."));
        h.session->disconnected();
        QVERIFY(!h.account.MailboxLocked);
    }

    void unusableTokens_data()
    {
        QTest::addColumn<QList<QByteArray>>("tokens");
        QTest::addColumn<bool>("withSource");
        QTest::addColumn<QByteArray>("logged");
        QTest::newRow("source has none")
            << QList<QByteArray>() << true << QByteArray("OAuth2 token not available: no token");
        QTest::newRow("no source") << QList<QByteArray>() << false
                                   << QByteArray("OAuth2 token not available: no token source");
        QTest::newRow("line break in the token")
            << QList<QByteArray>{"abc\r\nDELE 1"} << true
            << QByteArray("OAuth2 token not available: the token has invalid characters");
        // \x01 ends a field of the SASL message, so this token would add a field "user=x" of its
        // own.
        QTest::newRow("separator in the token")
            << QList<QByteArray>{"abc\x01user=x"} << true
            << QByteArray("OAuth2 token not available: the token has invalid characters");
    }
    void unusableTokens()
    {
        QFETCH(QList<QByteArray>, tokens);
        QFETCH(bool, withSource);
        QFETCH(QByteArray, logged);
        Harness h(AuthType::OAuthBearer);
        h.source.tokens = tokens;
        // The environment returns this pointer when asked, so clearing it before open() is early
        // enough.
        if (!withSource)
            h.env.source = nullptr;
        h.open();
        QCOMPARE(h.authLines(), QList<QByteArray>{"QUIT"});
        QVERIFY(logHas(h, logged));
        QVERIFY(eventsHave(h.env.events, logged));
        QVERIFY(!h.session->loginSent());
    }

    // The token may come from the event loop later; a session that ended
    // before then sends nothing.
    void lateAnswers()
    {
        Harness h(AuthType::XOAuth2);
        h.source.deferred = true;
        h.source.tokens = {"later-token"};
        h.open();
        QCOMPARE(h.session->phase(), ConnectorSession::Phase::Token);
        QVERIFY(h.authLines().isEmpty());
        // Bytes the server sends meanwhile are not an answer to anything.
        h.deliver("+OK stray\r\n");
        QVERIFY(h.authLines().isEmpty());
        // A deferred request takes no token from the list, so the test calls next() itself and
        // passes the result to the stored callback.
        h.source.pending(h.source.next());
        QCOMPARE(clientMessage(h.authLines()), expectedMessage(AuthType::XOAuth2, "later-token"));

        Harness ended(AuthType::XOAuth2);
        ended.source.deferred = true;
        ended.source.tokens = {"too-late"};
        ended.open();
        // The session ends while the callback is still held by the source. Calling it afterwards
        // must send nothing, and as authLines() keeps QUIT, the empty list also shows that the
        // timeout sent none.
        ended.session->timedOut();
        ended.session->disconnected();
        ended.source.pending(ended.source.next());
        QVERIFY(ended.authLines().isEmpty());
        QCOMPARE(ended.session->phase(), ConnectorSession::Phase::Idle);
    }
};

QTEST_GUILESS_MAIN(TestConnectorOAuth)
#include "tst_connectoroauth.moc"
