// SPDX-License-Identifier: GPL-3.0-or-later
// The POP3 client session against an in-memory maildrop, with the server's
// bytes delivered whole, one byte at a time, and split at every position.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "FakePop3.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "ServerInfo.h"
#include "TransferForm.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

namespace {

enum class Split
{
    Whole,
    Bytes,
    Halves
};

template <class Env = RecordingEnv> struct BasicHarness
{
    QTemporaryDir dir;
    FakePop3 server;
    Env env;
    ServerInfo account{AccountSettings{}};
    std::unique_ptr<ConnectorSession> session;
    Split split = Split::Whole;
    int halvesAt = 1;

    explicit BasicHarness(const ConnectorShared &shared) : env(shared)
    {
        account.Settings.Name = "acc";
        account.Settings.Server = "pop.test";
        account.Settings.User = "me";
        account.Settings.Password = "secret";
        account.Settings.Directory = dir.path();
        env.server = &server;
        session = std::make_unique<ConnectorSession>(account, env);
    }

    void deliver(const QByteArray &bytes)
    {
        switch (split) {
        case Split::Whole:
            session->received(bytes);
            break;
        case Split::Bytes:
            for (char c : bytes)
                session->received(QByteArray(1, c));
            break;
        case Split::Halves: {
            const qsizetype at = qMin<qsizetype>(halvesAt, bytes.size());
            session->received(bytes.left(at));
            session->received(bytes.mid(at));
            break;
        }
        }
    }

    // Runs a whole session: greeting, then every reply as the session asks.
    void run()
    {
        QVERIFY(session->begin());
        session->connected(110);
        deliver(server.greeting);
        for (int guard = 0; guard < 10000 && !env.closed; ++guard) {
            if (env.pendingReplies.isEmpty())
                break;
            const QByteArray bytes = env.pendingReplies;
            env.pendingReplies.clear();
            deliver(bytes);
        }
        if (env.closed)
            session->disconnected();
    }

    // Delivers the replies one by one until command has gone out.
    void runUntilSent(const QByteArray &command)
    {
        QVERIFY(session->begin());
        session->connected(110);
        deliver(server.greeting);
        while (env.sent.value(env.sent.size() - 1) != command && !env.pendingReplies.isEmpty() &&
               !env.closed) {
            const QByteArray bytes = env.pendingReplies;
            env.pendingReplies.clear();
            deliver(bytes);
        }
        QCOMPARE(env.sent.value(env.sent.size() - 1), command);
    }

    QByteArray file(const char *name) const
    {
        QFile f(dir.filePath(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

using Harness = BasicHarness<>;

// Keeps to itself what the session would otherwise hand to the shared parts: the
// settings, the log, the counters, the temporary files and the count of
// connected sessions.
class PrivateEnv : public RecordingEnv
{
public:
    using RecordingEnv::RecordingEnv;
    GlobalSettings own;
    QList<QByteArray> lines;
    QTemporaryDir temp;
    int temporaryFiles = 0;
    int active = 0;
    int mostActive = 0;

    const GlobalSettings &settings() const override { return own; }
    StatisticsCounters &statistics() override { return own.Stats; }
    void log(QByteArrayView prefix, QByteArrayView line, bool) override
    {
        lines.append(prefix.toByteArray() + ' ' + line.toByteArray());
    }
    std::unique_ptr<QFile> createTemporaryFile() override
    {
        auto f =
            std::make_unique<QFile>(temp.filePath(QStringLiteral("body%1").arg(++temporaryFiles)));
        if (!f->open(QIODevice::WriteOnly))
            return nullptr;
        return f;
    }
    void activeSessionsChanged(int by) override
    {
        active += by;
        mostActive = std::max(mostActive, active);
    }
};

// A temporary file that cannot be written, as on a full disk.
class UnwritableFile : public QFile
{
public:
    using QFile::QFile;

protected:
    qint64 writeData(const char *, qint64) override { return -1; }
};

class UnwritableTempEnv : public PrivateEnv
{
public:
    using PrivateEnv::PrivateEnv;
    std::unique_ptr<QFile> createTemporaryFile() override
    {
        auto f = std::make_unique<UnwritableFile>(temp.filePath(QStringLiteral("body")));
        if (!f->open(QIODevice::WriteOnly))
            return nullptr;
        return f;
    }
};

// The lines of the Connector log that tell how a message was decided on,
// without time and account prefix, in order.
QList<QByteArray> decisionLines(const Logs &logs)
{
    static const QByteArrayList kTexts = {
        "Message marked for retrieving", "Processing for filters", "Checking on filtering plugins",
        "OnFilterEvent for plugins",     "filters: delete",        "filters: leave"};
    QList<QByteArray> out;
    for (const QByteArray &r : logs.records(LogKind::Connector)) {
        const qsizetype at = r.indexOf("<acc>: ");
        const QByteArray line = at < 0 ? QByteArray() : r.mid(at + 7);
        if (kTexts.contains(line) || line.startsWith("plugin \""))
            out.append(line);
    }
    return out;
}

const QList<FakeMessage> kThree = {
    {"uid-A", "From: a@example.org\r\nSubject: one\r\n\r\nbody one\r\n.leading dot\r\n"},
    {"uid-B",
     "From: b@example.org\r\nSubject: \xcf\xf0\xe8\xe2\xe5\xf2\r\n\r\n8-bit \xff\xfe body\r\n"},
    {"uid-C", "From: c@example.org\r\n\r\nno final line end"},
};

// n messages of a few lines each, some with dot lines and 8-bit text.
QList<FakeMessage> numberedMessages(int n)
{
    QList<FakeMessage> out;
    for (int i = 1; i <= n; ++i) {
        QByteArray text = "From: sender" + QByteArray::number(i) + "@example.org\r\nSubject: m" +
                          QByteArray::number(i) + "\r\n\r\n";
        for (int l = 0; l < i % 4 + 1; ++l)
            text += (l % 2 ? ".dot line " : "line \xe0\xe1 ") + QByteArray::number(l) + "\r\n";
        out.append({"uid-" + QByteArray::number(i), text});
    }
    return out;
}

const QByteArrayList kPipelining = {"TOP", "UIDL", "PIPELINING"};

// Delivers the replies round by round until command has gone out.
template <class H> void runUntilSentAnywhere(H &h, const QByteArray &command)
{
    QVERIFY(h.session->begin());
    h.session->connected(110);
    h.deliver(h.server.greeting);
    while (!h.env.sent.contains(command) && !h.env.pendingReplies.isEmpty() && !h.env.closed) {
        const QByteArray bytes = h.env.pendingReplies;
        h.env.pendingReplies.clear();
        h.deliver(bytes);
    }
    QVERIFY2(h.env.sent.contains(command), h.env.sent.join(' ').constData());
}

// Each stored message once, in server order, against what the server held.
void compareFiled(const QList<QByteArray> &filed, const QList<FakeMessage> &expected)
{
    QCOMPARE(filed.size(), expected.size());
    for (qsizetype i = 0; i < filed.size(); ++i)
        QCOMPARE(filed[i], transferForm(expected[i].text));
}
} // namespace

class TestConnectorSession : public QObject
{
    Q_OBJECT

    // Fresh for each test; shared by the sessions one test runs after another.
    std::unique_ptr<LocalConnectorParts> m_parts;
    ConnectorShared shared() { return m_parts->shared(); }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalConnectorParts>();
        m_parts->logs.setLimit(std::nullopt);
    }

    void fullSessionAnySplit_data()
    {
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("at");
        QTest::newRow("whole") << int(Split::Whole) << 0;
        QTest::newRow("bytes") << int(Split::Bytes) << 0;
        for (int at : {1, 2, 3, 4, 5, 6, 7, 9, 14, 20})
            QTest::newRow(qPrintable(QStringLiteral("halves at %1").arg(at)))
                << int(Split::Halves) << at;
    }
    void fullSessionAnySplit()
    {
        QFETCH(int, split);
        QFETCH(int, at);
        Harness h{shared()};
        h.split = Split(split);
        h.halvesAt = at;
        h.server.messages = kThree;
        h.run();
        QCOMPARE(h.env.processing.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(h.env.processing[i], transferForm(kThree[i].text));
        QCOMPARE(h.server.remaining(), 0);
        QCOMPARE(h.env.sent.first(), QByteArray("CAPA"));
        QCOMPARE(h.env.sent[1], QByteArray("USER me"));
        QCOMPARE(h.env.sent[2], QByteArray("PASS secret"));
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
        QVERIFY(h.env.syncsBeforeQuit >= 1);
        QCOMPARE(h.account.Processed, 3);
        QCOMPARE(h.account.StatCount, 3);
        QVERIFY(!h.env.queued);
        QVERIFY(!h.account.MailboxLocked);
        QVERIFY(h.env.events.contains("Session completed successfully"));
        // The password never reaches the log.
        for (const QByteArray &r : m_parts->logs.records(LogKind::Connector))
            QVERIFY2(!r.contains("secret"), r.constData());
        // Each message counted once.
        QCOMPARE(m_parts->settings.Stats.MessagesIn.load(), 3);
    }

    void apopDigest_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("stamp");
        QTest::newRow("stamp") << QByteArray("+OK ready <1.2@host>\r\n")
                               << QByteArray("<1.2@host>");
        QTest::newRow("text after") << QByteArray("+OK <a@b> more text\r\n") << QByteArray("<a@b>");
        QTest::newRow("last of two") << QByteArray("+OK <x> <y@z>\r\n") << QByteArray("<y@z>");
        QTest::newRow("no closing") << QByteArray("+OK <open\r\n") << QByteArray("<open");
        QTest::newRow("no stamp") << QByteArray("+OK hello\r\n") << QByteArray("+OK hello");
    }
    void apopDigest()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, stamp);
        Harness h{shared()};
        h.account.Settings.AuthType = AuthType::Apop;
        h.server.greeting = greeting;
        QVERIFY(h.session->begin());
        h.session->received(greeting);
        QCOMPARE(h.env.sent.value(0), QByteArray("CAPA"));
        h.session->received("-ERR no extensions\r\n");
        const QByteArray digest =
            QCryptographicHash::hash(stamp + "secret", QCryptographicHash::Md5).toHex();
        QCOMPARE(h.env.sent.value(1), "APOP me " + digest);
        QVERIFY(h.session->loginSent());
        // The digest and the timestamp in one log would let anyone crack the
        // password offline.
        const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
        QVERIFY(std::any_of(log.begin(), log.end(),
                            [](const QByteArray &r) { return r.endsWith(">> APOP me ***"); }));
        for (const QByteArray &r : log)
            QVERIFY2(!r.contains(digest), r.constData());
    }

    void apopLogsIn()
    {
        Harness h{shared()};
        h.account.Settings.AuthType = AuthType::Apop;
        h.server.messages = kThree.mid(0, 1);
        h.run();
        QCOMPARE(h.env.processing.size(), 1);
        QVERIFY(h.env.sent.value(1).startsWith("APOP me "));
    }

    // Short of room for the next message, the session ends in order before
    // its RETR: what was filed is deleted on the server, the rest stays, and
    // the account waits for room instead of being retried at once.
    void shortOfSpaceStopsBeforeTheDownload()
    {
        Harness h{shared()};
        h.server.messages = kThree;
        const qint64 first = kThree[0].text.size();
        h.env.free = 2 * first + ConnectorSession::kSpaceReserve; // room for the first only
        h.run();
        QCOMPARE(h.env.processing.size(), 1);
        QVERIFY(h.env.sent.contains("RETR 1"));
        QVERIFY(!h.env.sent.contains("RETR 2"));
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
        QCOMPARE(h.server.remaining(), 2);
        const qint64 wanted = 2 * kThree[1].text.size() + ConnectorSession::kSpaceReserve;
        QCOMPARE(h.account.SpaceWanted, wanted + ConnectorSession::kSpaceReserve);
        QVERIFY(!h.env.queued); // no retry on the next tick
        QVERIFY(!h.account.MailboxLocked);
        const QByteArray line = "Not enough free space in " + QFile::encodeName(h.dir.path()) +
                                ": " + QByteArray::number(wanted) + " bytes needed, " +
                                QByteArray::number(h.env.freeSpace()) + " bytes free";
        int lines = 0;
        for (const QByteArray &r : m_parts->logs.records(LogKind::Connector))
            lines += r.contains(line) ? 1 : 0;
        QCOMPARE(lines, 1);
        QVERIFY(h.env.events.join().contains(line));
    }

    void filtersDeleteAndLeave()
    {
        Harness h{shared()};
        h.server.messages = kThree;
        h.env.filter = [](const QByteArray &header, qint64) {
            if (header.contains("b@example.org"))
                return FilterAction::Delete;
            return header.contains("c@example.org") ? FilterAction::Leave : FilterAction::None;
        };
        h.run();
        QCOMPARE(h.env.processing.size(), 1);
        QCOMPARE(h.env.serverBox.size(), 1);
        const QByteArray entry = h.env.serverBox.first();
        QVERIFY2(entry.startsWith("X-Quorvel-Size: " + QByteArray::number(kThree[2].text.size()) +
                                  "\r\nX-Quorvel-ServerUIDL: uid-C\r\nFrom: c@example.org\r\n"),
                 entry.constData());
        QCOMPARE(h.account.Processed, 3);
        QVERIFY(h.env.sent.contains("DELE 2"));
        QCOMPARE(h.server.remaining(), 1); // the left one
        QCOMPARE(m_parts->settings.Stats.MessagesFiltered.load(), 2);
        QVERIFY(!h.env.queued);
    }

    // Filters first, then the filtering plug-ins while nothing is decided,
    // then every plug-in may cancel; the log tells each step in order.
    void decisionsOfFiltersAndPlugins_data()
    {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QList<int>>("answers"); // of the plug-ins' Filtering
        QTest::addColumn<QList<int>>("vetoes");
        QTest::addColumn<QByteArray>("next"); // the command after the header
        QTest::addColumn<QByteArrayList>("filterEvents");
        QTest::addColumn<QByteArrayList>("lines");
        QTest::newRow("nothing decides")
            << 0 << QList<int>{0, 0} << QList<int>{} << QByteArray("RETR 1") << QByteArrayList{}
            << QByteArrayList{"Processing for filters", "Checking on filtering plugins"};
        QTest::newRow("a filter deletes, the plug-ins hear of it")
            << 1 << QList<int>{2, 2} << QList<int>{} << QByteArray("DELE 1")
            << QByteArrayList{"0:0:1:uid-A", "1:0:1:uid-A"}
            << QByteArrayList{"Processing for filters", "OnFilterEvent for plugins",
                              "filters: delete"};
        QTest::newRow("the first deciding plug-in")
            << 0 << QList<int>{0, 2, 1} << QList<int>{} << QByteArray("QUIT")
            << QByteArrayList{"0:5:2:uid-A", "1:5:2:uid-A", "2:5:2:uid-A"}
            << QByteArrayList{"Processing for filters", "Checking on filtering plugins",
                              "plugin \"p1\" filtered message", "OnFilterEvent for plugins",
                              "filters: leave"};
        QTest::newRow("a veto downloads and ends the asking")
            << 2 << QList<int>{0, 0, 0} << QList<int>{1} << QByteArray("RETR 1")
            << QByteArrayList{"0:0:2:uid-A", "1:0:2:uid-A"}
            << QByteArrayList{"Processing for filters", "OnFilterEvent for plugins",
                              "plugin \"p1\" canceled filtering"};
        QTest::newRow("a plug-in's own number goes on as it came")
            << 0 << QList<int>{7} << QList<int>{} << QByteArray("RETR 1")
            << QByteArrayList{"0:5:7:uid-A"}
            << QByteArrayList{"Processing for filters", "Checking on filtering plugins",
                              "plugin \"p0\" filtered message", "OnFilterEvent for plugins"};
        QTest::newRow("no plug-ins")
            << 2 << QList<int>{} << QList<int>{} << QByteArray("QUIT") << QByteArrayList{}
            << QByteArrayList{"Processing for filters", "filters: leave"};
    }
    void decisionsOfFiltersAndPlugins()
    {
        QFETCH(int, filter);
        QFETCH(QList<int>, answers);
        QFETCH(QList<int>, vetoes);
        QFETCH(QByteArray, next);
        QFETCH(QByteArrayList, filterEvents);
        QFETCH(QByteArrayList, lines);
        Harness h{shared()};
        h.server.messages = kThree.mid(0, 1);
        h.env.filter = [filter](const QByteArray &, qint64) { return FilterAction(filter); };
        h.env.pluginAnswers = answers;
        h.env.vetoes = vetoes;
        h.run();
        const qsizetype top = h.env.sent.indexOf("TOP 1 0");
        QVERIFY(top >= 0);
        QCOMPARE(h.env.sent.value(top + 1), next);
        QCOMPARE(h.env.filterEvents, filterEvents);
        QCOMPARE(decisionLines(m_parts->logs), lines);
        QCOMPARE(h.account.Processed, 1);
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
    }

    // A graceful break takes effect at the reply to each of these commands:
    // "Break Session", then logging out; nothing more is fetched.
    void gracefulBreakAtEachDecisionPoint_data()
    {
        QTest::addColumn<QByteArray>("breakAfter");
        QTest::addColumn<int>("filed");
        for (const char *command : {"STAT", "UIDL", "LIST", "TOP 1 0", "DELE 1", "TOP 2 0"})
            QTest::newRow(command) << QByteArray(command) << 0;
        QTest::newRow("RETR 2") << QByteArray("RETR 2") << 1;
    }
    void gracefulBreakAtEachDecisionPoint()
    {
        QFETCH(QByteArray, breakAfter);
        QFETCH(int, filed);
        Harness h{shared()};
        h.server.messages = kThree;
        h.env.filter = [](const QByteArray &header, qint64) {
            return header.contains("a@example.org") ? FilterAction::Delete : FilterAction::None;
        };
        h.runUntilSent(breakAfter);
        const qsizetype at = h.env.sent.size();
        h.session->requestBreak(false);
        const QByteArray reply = h.env.pendingReplies;
        h.env.pendingReplies.clear();
        h.session->received(reply);
        const QList<QByteArray> after = h.env.sent.mid(at);
        QCOMPARE(after.value(after.size() - 1), QByteArray("QUIT"));
        for (const QByteArray &c : after)
            QVERIFY2(!c.startsWith("TOP") && !c.startsWith("RETR"), c.constData());
        const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
        QCOMPARE(std::count_if(log.begin(), log.end(),
                               [](const QByteArray &r) { return r.endsWith(": Break Session"); }),
                 1);
        h.session->received(h.env.pendingReplies);
        QVERIFY(h.env.closed);
        h.session->disconnected();
        QVERIFY(!h.env.queued); // a graceful break completes the session
        QCOMPARE(h.env.processing.size(), filed);
    }

    // One temporary file takes every body of a session, each written over the
    // last: a shorter message after a longer one keeps nothing of it.
    void oneTemporaryFileServesEveryBody()
    {
        BasicHarness<PrivateEnv> h{shared()};
        h.server.messages = kThree;
        QVERIFY(kThree[1].text.size() < kThree[0].text.size());
        h.run();
        QCOMPARE(h.env.processing.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(h.env.processing[i], transferForm(kThree[i].text));
        QCOMPARE(h.env.temporaryFiles, 1);
        QCOMPARE(QDir(h.env.temp.path()).entryList(QDir::Files), QStringList());
    }

    // A body that cannot be written to the temporary file is not filed: the
    // session ends and the message stays on the server.
    void bodyThatCannotBeWrittenIsNotFiled()
    {
        BasicHarness<UnwritableTempEnv> h{shared()};
        h.server.messages = kThree.mid(0, 1);
        h.run();
        QCOMPARE(h.env.events.last(), QByteArray("Error writing to temporary file"));
        QVERIFY(h.env.processing.isEmpty());
        QCOMPARE(h.server.remaining(), 1);
        QCOMPARE(QDir(h.env.temp.path()).entryList(QDir::Files), QStringList());
    }

    // Settings, log lines, counters, temporary files and the count of
    // connected sessions all go through the environment: a session whose
    // environment keeps them leaves the shared ones untouched.
    void environmentKeepsTheSessionsSideEffects()
    {
        const int activeBefore = m_parts->state.ActiveConnectorSessions;
        BasicHarness<PrivateEnv> h{shared()};
        h.env.own.UseSessionsLimits = true;
        h.env.own.UseLimitMessCount = true;
        h.env.own.LimitNumMess = 1;
        h.server.messages = kThree;
        h.run();
        QCOMPARE(h.env.processing.size(), 1);
        QCOMPARE(h.env.processing.first(), transferForm(kThree[0].text));
        QCOMPARE(h.env.own.Stats.MessagesIn.load(), 1);
        QCOMPARE(h.env.temporaryFiles, 1);
        QCOMPARE(QDir(h.env.temp.path()).entryList(QDir::Files), QStringList());
        QCOMPARE(h.env.mostActive, 1);
        QCOMPARE(h.env.active, 0);
        QVERIFY(h.env.lines.contains("<acc>: >> USER me"));
        QVERIFY(std::any_of(h.env.lines.begin(), h.env.lines.end(), [](const QByteArray &l) {
            return l.startsWith("<acc>: Limit reached: 1 messages received for ");
        }));
        QVERIFY(m_parts->logs.records(LogKind::Connector).isEmpty());
        QCOMPARE(m_parts->settings.Stats.MessagesIn.load(), 0);
        QCOMPARE(m_parts->state.ActiveConnectorSessions.load(), activeBefore);
    }

    void leftMessageCountsOnceOverSessions()
    {
        QTemporaryDir dir;
        FakePop3 server;
        server.messages = kThree.mid(2, 1);
        for (int session = 0; session < 3; ++session) {
            Harness h{shared()};
            h.account.Settings.Directory = dir.path();
            h.server.messages = server.messages;
            h.env.filter = [](const QByteArray &, qint64) { return FilterAction::Leave; };
            h.run();
            QCOMPARE(h.env.serverBox.size(), 1);
            server.messages = h.server.messages;
        }
        QCOMPARE(m_parts->settings.Stats.MessagesFiltered.load(), 1);
    }

    void withoutUidlByNumber()
    {
        Harness h{shared()};
        h.server.messages = kThree;
        h.server.noUidl = true;
        h.run();
        QCOMPARE(h.env.processing.size(), 3);
        QVERIFY(!h.session->hasUidl());
        QCOMPARE(h.server.remaining(), 0);
        QCOMPARE(h.file("ServerUIDL.log"), QByteArray("<missing>"));
    }

    void withoutTopRetrievesAll()
    {
        Harness h{shared()};
        h.server.messages = kThree;
        h.server.noTop = true;
        h.run();
        QCOMPARE(h.env.processing.size(), 3);
        int tops = 0;
        for (const QByteArray &c : h.env.sent)
            tops += c.startsWith("TOP ");
        QCOMPARE(tops, 1); // only the first message's header was asked for
    }

    void deleRefused_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("completes");
        QTest::newRow("one -ERR goes on") << 1 << true;
        QTest::newRow("two in a row close") << 2 << false;
    }
    void deleRefused()
    {
        // A and B were handled in an earlier session: after the new message C
        // they are deleted as leftovers, DELE after DELE.
        QFETCH(int, refusals);
        QFETCH(bool, completes);
        Harness h{shared()};
        QFile handled(h.dir.filePath(QStringLiteral("ServerUIDL.log")));
        QVERIFY(handled.open(QIODevice::WriteOnly));
        handled.write("1 uid-A\r\n2 uid-B\r\n");
        handled.close();
        h.server.messages = kThree;
        h.server.refuseDele = refusals;
        h.run();
        QCOMPARE(h.env.processing.size(), 1);
        QCOMPARE(h.env.sent.last() == "QUIT", completes);
        if (completes) {
            QVERIFY(h.env.sent.contains("DELE 1"));
            QVERIFY(h.env.sent.contains("DELE 2"));
        } else {
            QCOMPARE(h.env.sent.last(), QByteArray("DELE 1"));
            QVERIFY(h.env.events.last().startsWith("Server reports error: -ERR"));
        }
    }

    void limitCutsAndNextSessionDeletesLeftover()
    {
        m_parts->settings.UseSessionsLimits = true;
        m_parts->settings.UseLimitMessCount = true;
        m_parts->settings.LimitNumMess = 1;
        QTemporaryDir dir;
        QList<FakeMessage> onServer = kThree;
        QList<QByteArray> filed;
        for (int session = 0; session < 4; ++session) {
            Harness h{shared()};
            h.account.Settings.Directory = dir.path();
            h.server.messages = onServer;
            h.run();
            filed += h.env.processing;
            onServer = h.server.messages;
            // One message a session; the last session only deletes the leftover.
            QCOMPARE(h.env.processing.size(), session < 3 ? 1 : 0);
            if (session == 0) {
                QVERIFY(!h.env.sent.contains("DELE 1"));
                QVERIFY(
                    std::any_of(h.env.events.begin(), h.env.events.end(), [](const QByteArray &e) {
                        return e.startsWith("Limit reached: 1 messages received for ");
                    }));
                QVERIFY(h.env.queued); // incomplete: stays queued
                QFile handled(dir.filePath(QStringLiteral("ServerUIDL.log")));
                QVERIFY(handled.open(QIODevice::ReadOnly));
                QCOMPARE(handled.readAll(), QByteArray("1 uid-A\r\n"));
            }
        }
        // Every message filed exactly once, and all gone from the server.
        QCOMPARE(filed.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(filed[i], transferForm(kThree[i].text));
        QCOMPARE(onServer.size(), 0);
    }

    // Two messages under one uid and a session cut after the first: the
    // next sessions bring the second instead of deleting it as a leftover.
    void duplicateUidsSurviveCutSessions()
    {
        m_parts->settings.UseSessionsLimits = true;
        m_parts->settings.UseLimitMessCount = true;
        m_parts->settings.LimitNumMess = 1;
        QTemporaryDir dir;
        QList<FakeMessage> onServer = kThree;
        onServer[1].uidl = "uid-A";
        const QList<FakeMessage> sent = onServer;
        QList<QByteArray> filed;
        for (int session = 0; session < 6 && !onServer.isEmpty(); ++session) {
            Harness h{shared()};
            h.account.Settings.Directory = dir.path();
            h.server.messages = onServer;
            h.run();
            filed += h.env.processing;
            onServer = h.server.messages;
            if (session == 0) {
                const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
                QCOMPARE(std::count_if(log.begin(), log.end(),
                                       [](const QByteArray &r) {
                                           return r.endsWith("<acc>: UIDL uid-A is listed more "
                                                             "than once; its messages are handled "
                                                             "by number");
                                       }),
                         1);
            }
        }
        compareFiled(filed, sent);
        QVERIFY(onServer.isEmpty());
    }

    // A server that sends a lone "." of a body as it is: the body seems to
    // end there and its rest would be read as the next replies. The session
    // ends at once and deletes nothing that reply may have garbled. The
    // message is filed at most once (not at all when the rest is seen before
    // filing) and stays on the server: later sessions pass it by, bring the
    // others and delete the leftovers.
    void unstuffedDotEndsTheSession_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<int>("split");
        QTest::newRow("one at a time") << false << int(Split::Whole);
        QTest::newRow("one at a time, bytes") << false << int(Split::Bytes);
        QTest::newRow("pipelined") << true << int(Split::Whole);
        QTest::newRow("pipelined, bytes") << true << int(Split::Bytes);
    }
    void unstuffedDotEndsTheSession()
    {
        QFETCH(bool, pipelining);
        QFETCH(int, split);
        QList<FakeMessage> messages = kThree;
        messages[0].text = "From: a@example.org\r\n\r\nbody one\r\n";
        messages[1].text = "From: b@example.org\r\n\r\nline\r\n.\r\nmore\r\n";
        Harness h{shared()};
        h.split = Split(split);
        if (pipelining)
            h.server.capabilities = kPipelining;
        h.server.messages = messages;
        h.server.noDotStuffing = true;
        h.run();
        QVERIFY(h.env.closed);
        QVERIFY(!h.env.sent.contains("QUIT"));
        QVERIFY(!h.env.queued); // not tried again at once
        QVERIFY(!h.account.MailboxLocked);
        QCOMPARE(h.env.processing.value(0), transferForm(messages[0].text));
        // Message 1 was confirmed by the well-formed replies after it.
        QCOMPARE(h.file("ServerUIDL.log"), QByteArray("1 uid-A\r\n"));
        int faults = 0;
        for (const QByteArray &e : h.env.events)
            faults += e.startsWith("Protocol error: ") ? 1 : 0;
        QCOMPARE(faults, 1);
        QCOMPARE(h.server.remaining(), 3);
        // Seen before filing only when the rest came with the body and no
        // other command was out.
        const bool seenBeforeFiling = !pipelining && Split(split) == Split::Whole;
        QCOMPARE(h.env.processing.size(), seenBeforeFiling ? 1 : 2);
        QCOMPARE(h.file("KeptUIDL.log"), QByteArray("2 uid-B\r\n"));

        Harness next{shared()};
        next.account.Settings.Directory = h.dir.path();
        next.server.messages = messages;
        next.run();
        QCOMPARE(next.env.processing, QList<QByteArray>{transferForm(messages[2].text)});
        QCOMPARE(next.server.remaining(), 1);
        QCOMPARE(next.server.messages[0].uidl, QByteArray("uid-B"));
        QVERIFY(next.env.events.last().endsWith("Session completed successfully"));
    }

    // Replies that are neither "+OK" nor "-ERR", and bytes ahead of the
    // command they would answer.
    void malformedRepliesAreAProtocolFault_data()
    {
        QTest::addColumn<QByteArray>("script"); // after the greeting and CAPA
        QTest::addColumn<bool>("together");     // in one read, else a line per read
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("neither +OK nor -ERR")
            << QByteArray("hello\r\n") << false
            << QByteArray("Protocol error: reply does not start with +OK or -ERR: hello");
        QTest::newRow("+OK glued to text")
            << QByteArray("+OKAY\r\n") << false
            << QByteArray("Protocol error: reply does not start with +OK or -ERR: +OKAY");
        QTest::newRow("a reply ahead of its command")
            << QByteArray("+OK\r\n+OK\r\n") << true
            << QByteArray("Protocol error: the server sent data before the command it would "
                          "answer");
        QTest::newRow("listing status line")
            << QByteArray("+OK\r\n+OK\r\n+OK 1 10\r\nlisting\r\n") << false
            << QByteArray("Protocol error: reply does not start with +OK or -ERR: listing");
    }
    void malformedRepliesAreAProtocolFault()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, together);
        QFETCH(QByteArray, event);
        Harness h{shared()};
        QVERIFY(h.session->begin());
        h.session->received("+OK hi\r\n");
        h.session->received("-ERR no extensions\r\n"); // to CAPA
        if (together) {
            h.session->received(script);
        } else {
            for (const QByteArray &line : script.split('\n')) {
                if (!line.isEmpty())
                    h.session->received(line + '\n');
            }
        }
        QVERIFY(h.env.closed);
        QCOMPARE(h.env.events.value(h.env.events.size() - 1), event);
        QVERIFY(!h.env.sent.contains("QUIT"));
        h.session->disconnected();
        QVERIFY(!h.env.queued);
        QVERIFY(!h.account.MailboxLocked);
    }

    // A STAT reply that does not parse is no empty mailbox: the record of
    // what was handled stays, or everything would be downloaded again.
    void unreadableStatKeepsTheBookkeeping_data()
    {
        QTest::addColumn<QByteArray>("stat");
        QTest::newRow("garbage") << QByteArray("+OK garbage\r\n");
        QTest::newRow("nothing") << QByteArray("+OK\r\n");
        QTest::newRow("count only") << QByteArray("+OK 2\r\n");
        QTest::newRow("negative") << QByteArray("+OK -1 100\r\n");
        QTest::newRow("count too large") << QByteArray("+OK 99999999999 100\r\n");
        QTest::newRow("size not a number") << QByteArray("+OK 2 many\r\n");
        QTest::newRow("glued") << QByteArray("+OK 2 100x\r\n");
    }
    void unreadableStatKeepsTheBookkeeping()
    {
        QFETCH(QByteArray, stat);
        Harness h{shared()};
        QFile handled(h.dir.filePath(QStringLiteral("ServerUIDL.log")));
        QVERIFY(handled.open(QIODevice::WriteOnly));
        handled.write("1 old\r\n");
        handled.close();
        QVERIFY(h.session->begin());
        h.session->received("+OK hi\r\n");
        h.session->received("-ERR no extensions\r\n"); // to CAPA
        h.session->received("+OK\r\n");
        h.session->received("+OK\r\n");
        QCOMPARE(h.env.sent.last(), QByteArray("STAT"));
        h.session->received(stat);
        QVERIFY(h.env.closed);
        QCOMPARE(h.env.sent.last(), QByteArray("STAT"));
        QCOMPARE(h.file("ServerUIDL.log"), QByteArray("1 old\r\n"));
        QVERIFY(h.env.events.last().startsWith("Protocol error: STAT reply does not parse: "));
        h.session->disconnected();
        QVERIFY(!h.env.queued);
    }

    void statWithTextAfterTheSize()
    {
        Harness h{shared()};
        QVERIFY(h.session->begin());
        h.session->received("+OK hi\r\n");
        h.session->received("-ERR no extensions\r\n"); // to CAPA
        h.session->received("+OK\r\n");
        h.session->received("+OK\r\n");
        h.session->received("+OK 2 320 octets in the drop\r\n");
        QCOMPARE(h.account.StatCount, 2);
        QCOMPARE(h.account.StatSize, qint64(320));
        QCOMPARE(h.env.sent.last(), QByteArray("UIDL"));
    }

    // A listing past the cap ends the session and is not tried again at once;
    // one below it is logged only in part, not split into the log whole.
    void longListings()
    {
        auto listing = [](int lines) {
            QByteArray out;
            for (int i = 1; i <= lines; ++i)
                out += QByteArray::number(i) + " uid-" + QByteArray::number(i) + "\r\n";
            return out;
        };
        auto loggedOut = [](Harness &h) {
            QVERIFY(h.session->begin());
            h.session->received("+OK hi\r\n");
            h.session->received("-ERR no extensions\r\n"); // to CAPA
            h.session->received("+OK\r\n");
            h.session->received("+OK\r\n");
            h.session->received("+OK 1 10\r\n");
            QCOMPARE(h.env.sent.last(), QByteArray("UIDL"));
            h.session->received("+OK\r\n");
        };
        {
            Harness h{shared()};
            loggedOut(h);
            const QByteArray part = listing(40000); // about 0.7 MB
            for (qint64 sent = 0; !h.env.closed && sent <= ConnectorSession::kMaxReplyBuffer;
                 sent += part.size())
                h.session->received(part);
            QVERIFY(h.env.closed);
            QCOMPARE(h.env.events.last(), QByteArray("Server reply too long"));
            h.session->disconnected();
            QVERIFY(!h.env.queued);
        }
        m_parts->logs.clearAll();
        {
            Harness h{shared()};
            loggedOut(h);
            const QByteArray data = listing(100000); // about 1.8 MB
            h.session->received(data + ".\r\n");
            QCOMPARE(h.env.sent.last(), QByteArray("LIST"));
            QCOMPARE(h.file("SessionUIDL.log"), data);
            qint64 logged = 0;
            for (const QByteArray &r : m_parts->logs.records(LogKind::Connector))
                logged += r.size();
            QVERIFY2(logged < 4 * ConnectorSession::kMaxLoggedReply,
                     QByteArray::number(logged).constData());
            const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
            QVERIFY(std::any_of(log.begin(), log.end(), [](const QByteArray &r) {
                return r.contains(" more bytes not logged]");
            }));
        }
    }

    // A body longer than LIST said ends the session at twice the size and a
    // margin; without a size, at the largest message allowed. Nothing of the
    // message is filed or deleted, and the session is not tried again at once.
    void bodyLongerThanAllowed_data()
    {
        QTest::addColumn<bool>("withList");
        QTest::newRow("past its listed size") << true;
        QTest::newRow("no LIST: past the largest message") << false;
    }
    void bodyLongerThanAllowed()
    {
        QFETCH(bool, withList);
        m_parts->settings.MaxMessageSize = 1;
        Harness h{shared()};
        h.server.messages = {
            {"uid-A", "From: a@example.org\r\n\r\n" + QByteArray(1500000, 'x') + "\r\n"}};
        if (withList)
            h.server.listSizeOverride = 141;
        else
            h.server.noList = true;
        h.run();
        QVERIFY(h.env.processing.isEmpty());
        QVERIFY(!h.env.sent.contains("DELE 1"));
        QVERIFY(!h.env.sent.contains("QUIT"));
        const qint64 limit = withList ? 2 * 141 + ConnectorSession::kBodyMargin : 1048576;
        QCOMPARE(h.env.events.last(),
                 "Message 1 is longer than its size allows (" + QByteArray::number(limit) +
                     " bytes); the session ends and the message stays on the server");
        QVERIFY(h.account.CurrentReceived <= limit);
        QVERIFY(!h.env.queued);
        QCOMPARE(h.server.remaining(), 1);
    }

    // A body longer than its listed size allows is passed by in later
    // sessions: otherwise every check would end at it and the mail listed
    // after it would never arrive. It stays on the server, never filed.
    void bodyLongerThanAllowedDoesNotHoldTheRest()
    {
        QTemporaryDir dir;
        QList<FakeMessage> onServer = kThree;
        // Past twice the listed size and the margin; the others are within it.
        onServer[0].text += QByteArray(2 * 141 + ConnectorSession::kBodyMargin, 'x') + "\r\n";
        QList<QByteArray> filed;
        for (int session = 0; session < 3; ++session) {
            Harness h{shared()};
            h.account.Settings.Directory = dir.path();
            h.server.messages = onServer;
            h.server.listSizeOverride = 141;
            h.run();
            filed += h.env.processing;
            onServer = h.server.messages;
        }
        compareFiled(filed, {kThree[1], kThree[2]});
        QCOMPARE(onServer.size(), 1);
        QCOMPARE(onServer[0].uidl, kThree[0].uidl);
        const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
        QCOMPARE(std::count_if(log.begin(), log.end(),
                               [](const QByteArray &r) {
                                   return r.contains("is longer than its listed size allows and "
                                                     "was not filed");
                               }),
                 1);
    }

    // LIST announces a message beyond the largest one allowed: it stays on
    // the server and the others come.
    void largerThanAllowedStaysOnTheServer()
    {
        m_parts->settings.MaxMessageSize = 1;
        Harness h{shared()};
        h.server.messages = kThree;
        h.server.messages[1].text += QByteArray(1100000, 'y') + "\r\n";
        h.run();
        compareFiled(h.env.processing, {kThree[0], kThree[2]});
        QVERIFY(!h.env.sent.contains("RETR 2"));
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
        QCOMPARE(h.server.remaining(), 1);
        QVERIFY(!h.env.queued);
        QVERIFY(h.env.events.contains(
            "Message 2 of " + QByteArray::number(h.server.messages[0].text.size()) +
            " bytes is larger than the largest message allowed (1048576 bytes); it stays on the "
            "server"));
    }

    void eachLimitCutsTheSession_data()
    {
        QTest::addColumn<int>("which"); // 0 messages, 1 bytes, 2 time
        QTest::newRow("message count") << 0;
        QTest::newRow("received size") << 1;
        QTest::newRow("session time") << 2;
    }
    void eachLimitCutsTheSession()
    {
        QFETCH(int, which);
        GlobalSettings &s = m_parts->settings;
        s.UseSessionsLimits = true;
        s.UseLimitMessCount = which == 0;
        s.LimitNumMess = 2;
        s.UseLimitReceivedSize = which == 1;
        s.LimitSize = 1; // one kilobyte: reached by the first two messages together
        s.LimitSizeUnit = 1;
        s.UseLimitSessionTime = which == 2;
        s.LimitTime = QTime(0, 0, 0);
        Harness h{shared()};
        h.server.messages = kThree;
        h.server.messages[0].text += QByteArray(600, 'x') + "\r\n";
        h.server.messages[1].text += QByteArray(600, 'y') + "\r\n";
        h.run();
        QCOMPARE(h.env.processing.size(), which == 2 ? 1 : 2);
        QVERIFY(h.env.events.join('\n').contains("Limit reached: "));
        QVERIFY(h.env.queued); // the rest comes in the next session
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
    }

    void errorRepliesToListAndQuit()
    {
        Harness h{shared()};
        h.server.messages = kThree;
        h.server.noList = true;
        h.run();
        // Without LIST the messages are handled by their UIDL numbers; sizes are 0.
        QCOMPARE(h.env.processing.size(), 3);
        QCOMPARE(h.server.remaining(), 0);

        // "-ERR" to QUIT after a tolerated command still ends in order.
        Harness q{shared()};
        QVERIFY(q.session->begin());
        q.session->received("+OK hi\r\n");
        q.session->received("-ERR no extensions\r\n"); // to CAPA
        q.session->received("+OK\r\n");
        q.session->received("+OK\r\n");
        q.session->received("+OK 0 0\r\n");
        QCOMPARE(q.env.sent.last(), QByteArray("QUIT"));
        q.session->received("-ERR can't commit\r\n");
        QVERIFY(q.env.closed);
        q.session->disconnected();
        QVERIFY(!q.account.MailboxLocked);
    }

    void emptyMailbox()
    {
        Harness h{shared()};
        QFile stale(h.dir.filePath(QStringLiteral("ServerUIDL.log")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("1 old\r\n");
        stale.close();
        h.run();
        QCOMPARE(h.env.sent, (QList<QByteArray>{"CAPA", "USER me", "PASS secret", "STAT", "QUIT"}));
        QVERIFY(!QFile::exists(h.dir.filePath(QStringLiteral("ServerUIDL.log"))));
    }

    void emptyListingsAreNotAHang()
    {
        // A maildrop whose STAT claims mail but whose listings are empty.
        Harness h{shared()};
        QVERIFY(h.session->begin());
        h.session->received("+OK hi\r\n");
        h.session->received("-ERR no extensions\r\n"); // to CAPA
        h.session->received("+OK\r\n");
        h.session->received("+OK\r\n");
        h.session->received("+OK 1 10\r\n");
        QCOMPARE(h.env.sent.last(), QByteArray("UIDL"));
        h.session->received("+OK\r\n.\r\n");
        QCOMPARE(h.env.sent.last(), QByteArray("LIST"));
        h.session->received("+OK\r\n.\r\n");
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
    }

    void unknownAuthTypeQuits()
    {
        Harness h{shared()};
        h.account.Settings.AuthType = AuthType(7); // none of ours
        QVERIFY(h.session->begin());
        h.session->received("+OK hi\r\n");
        QCOMPARE(h.env.sent, QList<QByteArray>{"QUIT"});
        const QList<QByteArray> records = m_parts->logs.records(LogKind::Connector);
        QVERIFY(std::any_of(records.begin(), records.end(), [](const QByteArray &r) {
            return r.endsWith(": <acc>: error: AuthType=7 is unknown");
        }));
    }

    void lineBreakInCredentialsIsNotSent()
    {
        Harness h{shared()};
        h.account.Settings.Password = "pw\r\nDELE 1";
        QVERIFY(h.session->begin());
        h.session->received("+OK hi\r\n");
        h.session->received("-ERR no extensions\r\n"); // to CAPA
        h.session->received("+OK\r\n");
        QCOMPARE(h.env.sent, (QList<QByteArray>{"CAPA", "USER me"}));
        QVERIFY(h.env.closed);
    }

    void errorsAndRefusals_data()
    {
        QTest::addColumn<QByteArray>("script"); // replies after the greeting, '|' separated
        QTest::addColumn<QByteArray>("event");
        QTest::newRow("login refused")
            << QByteArray("-ERR who?\r\n") << QByteArray("Server reports error: -ERR who?");
        QTest::newRow("endless line")
            << QByteArray(70 * 1024, 'x') << QByteArray("Server reply line too long");
    }
    void errorsAndRefusals()
    {
        QFETCH(QByteArray, script);
        QFETCH(QByteArray, event);
        Harness h{shared()};
        QVERIFY(h.session->begin());
        h.session->received("+OK hi\r\n");
        h.session->received("-ERR no extensions\r\n"); // to CAPA
        h.session->received(script);
        QVERIFY(h.env.closed);
        QCOMPARE(h.env.events.last(), event);
        h.session->disconnected();
        QVERIFY(!h.account.MailboxLocked);
    }

    void storeRejectsKeepsTemporaryFile()
    {
        Harness h{shared()};
        h.server.messages = kThree.mid(0, 1);
        h.env.rejectStore = true;
        const QStringList before = QDir::temp().entryList({QStringLiteral("QVL*")});
        h.run();
        QCOMPARE(h.env.events.last(), QByteArray("Error adding message to base"));
        QCOMPARE(h.server.remaining(), 1);
        // Other programs' files come and go in the shared temporary folder:
        // look for the one that holds this message.
        int kept = 0;
        for (const QString &f : QDir::temp().entryList({QStringLiteral("QVL*")})) {
            QFile file(QDir::temp().filePath(f));
            if (before.contains(f) || !file.open(QIODevice::ReadOnly))
                continue;
            if (file.readAll() == transferForm(kThree[0].text)) {
                ++kept;
                file.remove();
            }
        }
        QCOMPARE(kept, 1);
    }

    // Nothing of a refused message came: its temporary file goes at once.
    void retrRefusedLeavesNoTemporaryFile()
    {
        // A temporary folder of its own, so that other programs' files don't count.
        QTemporaryDir temp;
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        Harness h{shared()};
        h.server.messages = kThree.mid(0, 1);
        h.server.refuseRetr = true;
        h.run();
        const QStringList left = QDir(temp.path()).entryList(QDir::Files);
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
        QVERIFY(h.env.sent.contains("RETR 1"));
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
        QCOMPARE(h.env.events.value(0),
                 QByteArray("Error retrieve message 1 (uid-A); skipped in this session"));
        QVERIFY(h.env.processing.isEmpty());
        QCOMPARE(h.server.remaining(), 1);
        QCOMPARE(left, QStringList());
    }

    // A listing that names a number the server does not have: that RETR is
    // refused in every session. It is skipped, the others come, the leftovers
    // of an earlier session are deleted, and the session counts as complete.
    void refusedRetrIsSkipped_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::newRow("one at a time") << false;
        QTest::newRow("pipelined") << true;
    }
    void refusedRetrIsSkipped()
    {
        QFETCH(bool, pipelining);
        Harness h{shared()};
        if (pipelining)
            h.server.capabilities = kPipelining;
        h.server.messages = numberedMessages(4);
        h.server.refusedUids = {"uid-2"};
        // A leftover of an earlier session that ended before QUIT.
        QFile handled(h.dir.filePath(QStringLiteral("ServerUIDL.log")));
        QVERIFY(handled.open(QIODevice::WriteOnly));
        handled.write("9 uid-4\r\n");
        handled.close();
        const QList<FakeMessage> before = h.server.messages;
        for (int session = 0; session < 2; ++session) {
            h.env.sent.clear();
            h.env.processing.clear();
            h.env.closed = false;
            h.run();
            QVERIFY2(h.env.sent.contains(session == 0 ? "RETR 2" : "RETR 1"),
                     h.env.sent.join(' ').constData());
            QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
            if (session == 0) {
                compareFiled(h.env.processing, {before[0], before[2]});
                QVERIFY(h.env.sent.contains("DELE 4")); // the leftover
            } else {
                // Nothing but the refused message: the check is complete.
                QVERIFY(h.env.processing.isEmpty());
                QVERIFY(!h.env.queued);
            }
        }
        QCOMPARE(h.server.messages.size(), 1);
        QCOMPARE(h.server.messages[0].uidl, QByteArray("uid-2"));
        // Once per uid, not once per check.
        int lines = 0;
        for (const QByteArray &r : m_parts->logs.records(LogKind::Connector))
            lines += r.contains("Error retrieve message") ? 1 : 0;
        QCOMPARE(lines, 1);
    }

    void lockedMailboxRefusesToStart()
    {
        Harness h{shared()};
        h.account.MailboxLocked = true;
        QVERIFY(!h.session->begin());
        QVERIFY(h.env.sent.isEmpty());
        QVERIFY(m_parts->logs.records(LogKind::Connector)
                    .last()
                    .endsWith("Mailbox is locked out, can't start mailcheck"));
    }

    void gracefulBreakLogsOutAtNextStep()
    {
        Harness h{shared()};
        h.server.messages = kThree;
        QVERIFY(h.session->begin());
        h.session->received(h.server.greeting);
        for (int i = 0; i < 5; ++i) { // CAPA, USER, PASS, STAT, UIDL replies
            const QByteArray r = h.env.pendingReplies;
            h.env.pendingReplies.clear();
            h.session->received(r);
        }
        QCOMPARE(h.env.sent.last(), QByteArray("LIST"));
        h.session->requestBreak(false);
        const QByteArray r = h.env.pendingReplies;
        h.env.pendingReplies.clear();
        h.session->received(r);
        QCOMPARE(h.env.sent.last(), QByteArray("QUIT"));
        h.session->received(h.env.pendingReplies);
        QVERIFY(h.env.closed);
        h.session->disconnected();
        QVERIFY(!h.env.queued);
        QCOMPARE(h.env.processing.size(), 0);
        QCOMPARE(h.server.remaining(), 3);
    }

    // A server that lists PIPELINING gets the headers ahead and the bodies
    // behind them; however its bytes are cut, the outcome and the log are
    // those of the whole replies.
    void pipelinedSessionAnySplit_data()
    {
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("at");
        QTest::newRow("bytes") << int(Split::Bytes) << 0;
        for (int at : {1, 3, 5, 8, 13, 40, 200})
            QTest::newRow(qPrintable(QStringLiteral("halves at %1").arg(at)))
                << int(Split::Halves) << at;
    }
    void pipelinedSessionAnySplit()
    {
        QFETCH(int, split);
        QFETCH(int, at);
        const QList<FakeMessage> messages = numberedMessages(7);
        const auto runOnce = [&](Split how, int cut, QList<QByteArray> &lines,
                                 QList<QByteArray> &sent, QList<QByteArray> &filed) {
            BasicHarness<PrivateEnv> h{shared()};
            h.split = how;
            h.halvesAt = cut;
            h.server.messages = messages;
            h.server.capabilities = kPipelining;
            h.env.filter = [](const QByteArray &header, qint64) {
                return header.contains("sender4@") ? FilterAction::Delete : FilterAction::None;
            };
            h.run();
            QVERIFY(h.session->pipelining());
            QVERIFY(h.env.sentAhead > 0);
            QCOMPARE(h.server.remaining(), 0);
            QVERIFY(!h.env.queued);
            lines = h.env.lines;
            sent = h.env.sent;
            filed = h.env.processing;
        };
        QList<QByteArray> wholeLines, wholeSent, wholeFiled, lines, sent, filed;
        runOnce(Split::Whole, 0, wholeLines, wholeSent, wholeFiled);
        runOnce(Split(split), at, lines, sent, filed);
        QList<FakeMessage> kept = messages;
        kept.removeAt(3);
        compareFiled(wholeFiled, kept);
        QCOMPARE(filed, wholeFiled);
        QCOMPARE(sent, wholeSent);
        QCOMPARE(lines, wholeLines);
    }

    // Without PIPELINING in the CAPA reply (or without CAPA) every command
    // waits for the reply to the one before: the exact sequence of one
    // message at a time.
    void oneCommandAtATimeWithoutPipelining_data()
    {
        QTest::addColumn<QByteArrayList>("capabilities");
        QTest::addColumn<bool>("pipelined");
        QTest::newRow("CAPA refused") << QByteArrayList{} << false;
        QTest::newRow("no PIPELINING listed")
            << QByteArrayList{"TOP", "UIDL", "USER", "PIPELINING-NOT"} << false;
        QTest::newRow("PIPELINING listed, lower case")
            << QByteArrayList{"UIDL", "pipelining"} << true;
    }
    void oneCommandAtATimeWithoutPipelining()
    {
        QFETCH(QByteArrayList, capabilities);
        QFETCH(bool, pipelined);
        Harness h{shared()};
        h.server.messages = numberedMessages(3);
        h.server.capabilities = capabilities;
        h.run();
        compareFiled(h.env.processing, numberedMessages(3));
        QCOMPARE(h.server.remaining(), 0);
        QCOMPARE(h.session->pipelining(), pipelined);
        QCOMPARE(h.env.sentAhead > 0, pipelined);
        if (!pipelined) {
            QCOMPARE(h.env.sent,
                     (QList<QByteArray>{"CAPA", "USER me", "PASS secret", "STAT", "UIDL", "LIST",
                                        "TOP 1 0", "RETR 1", "DELE 1", "TOP 2 0", "RETR 2",
                                        "DELE 2", "TOP 3 0", "RETR 3", "DELE 3", "QUIT"}));
        } else {
            // The first header alone, then the rest ahead of the bodies.
            const qsizetype top1 = h.env.sent.indexOf("TOP 1 0");
            QCOMPARE(h.env.sent.mid(top1, 4),
                     (QList<QByteArray>{"TOP 1 0", "RETR 1", "TOP 2 0", "TOP 3 0"}));
        }
    }

    // One session object checks again and again: what the first check learnt
    // of the server (pipelining, UIDL, TOP, how far the listing went) must not
    // shape the second, against a server that has since lost its extensions.
    void nothingOfACheckLeaksIntoTheNext()
    {
        Harness h{shared()};
        h.server.messages = numberedMessages(3);
        h.server.capabilities = {"UIDL", "PIPELINING"};
        h.run();
        compareFiled(h.env.processing, numberedMessages(3));
        QVERIFY(h.session->pipelining());
        QVERIFY(h.session->hasUidl());
        QVERIFY(h.env.sentAhead > 0);

        h.server.messages = numberedMessages(2);
        h.server.capabilities = {};
        h.server.noUidl = true;
        h.env.closed = false;
        h.env.sent.clear();
        h.env.sentAhead = 0;
        h.env.processing.clear();
        h.run();
        compareFiled(h.env.processing, numberedMessages(2));
        QCOMPARE(h.server.remaining(), 0);
        QVERIFY(!h.session->pipelining());
        QVERIFY(!h.session->hasUidl());
        QCOMPARE(h.env.sentAhead, 0);
        QCOMPARE(h.env.sent, (QList<QByteArray>{"CAPA", "USER me", "PASS secret", "STAT", "UIDL",
                                                "LIST", "TOP 1 0", "RETR 1", "DELE 1", "TOP 2 0",
                                                "RETR 2", "DELE 2", "QUIT"}));
    }

    // Each header is decided before its message is touched, in order, while
    // later headers are already on their way; a deletion and a message left
    // on the server in the middle of the window change nothing else.
    void filterDecidesInTheMiddleOfAWindow()
    {
        const QList<FakeMessage> messages = numberedMessages(9);
        const auto filter = [](QList<QByteArray> *seen) {
            return [seen](const QByteArray &header, qint64) {
                seen->append(header.mid(6, header.indexOf('@') - 6));
                if (header.contains("sender4@"))
                    return FilterAction::Delete;
                return header.contains("sender6@") ? FilterAction::Leave : FilterAction::None;
            };
        };
        QList<QByteArray> seenOne, seenPiped;
        QList<QByteArray> decisionsOne;
        {
            Harness h{shared()};
            h.server.messages = messages;
            h.env.filter = filter(&seenOne);
            h.run();
            decisionsOne = decisionLines(m_parts->logs);
        }
        m_parts->logs.clearAll();
        Harness h{shared()};
        h.server.messages = messages;
        h.server.capabilities = kPipelining;
        h.env.filter = filter(&seenPiped);
        h.run();
        QVERIFY(h.env.sentAhead > 0);
        QCOMPARE(seenPiped, seenOne);
        QCOMPARE(seenPiped.size(), 9);
        QCOMPARE(decisionLines(m_parts->logs), decisionsOne);
        QList<FakeMessage> filed = messages;
        filed.removeAt(5);
        filed.removeAt(3);
        compareFiled(h.env.processing, filed);
        QCOMPARE(h.env.serverBox.size(), 1);
        QVERIFY(h.env.serverBox.first().contains("X-Quorvel-ServerUIDL: uid-6\r\n"));
        QVERIFY(h.env.sent.contains("DELE 4"));
        QVERIFY(!h.env.sent.contains("RETR 4") && !h.env.sent.contains("RETR 6"));
        QVERIFY(!h.env.sent.contains("DELE 6"));
        // Every body and deletion of a message goes out after its header came.
        for (int n = 1; n <= 9; ++n) {
            const QByteArray num = QByteArray::number(n);
            const qsizetype top = h.env.sent.indexOf("TOP " + num + " 0");
            QVERIFY(top >= 0);
            QVERIFY(h.env.sent.indexOf("RETR " + num) < 0 ||
                    h.env.sent.indexOf("RETR " + num) > top);
            QVERIFY(h.env.sent.indexOf("DELE " + num) < 0 ||
                    h.env.sent.indexOf("DELE " + num) > top);
        }
        QCOMPARE(h.server.remaining(), 1);
        QCOMPARE(h.account.Processed, 9);
        QVERIFY(!h.env.queued);
    }

    // A break while a window of commands is in flight: the replies already
    // asked for are read; nothing is deleted that was not filed, nothing
    // filed is lost, and the next check takes up the rest exactly once.
    void breakInThePipelinedWindow_data()
    {
        QTest::addColumn<bool>("immediate");
        QTest::addColumn<int>("before"); // bytes of the window's replies taken before the break
        for (int before : {0, 30, 400, 100000}) {
            QTest::newRow(qPrintable(QStringLiteral("graceful after %1 bytes").arg(before)))
                << false << before;
            QTest::newRow(qPrintable(QStringLiteral("immediate after %1 bytes").arg(before)))
                << true << before;
        }
    }
    void breakInThePipelinedWindow()
    {
        QFETCH(bool, immediate);
        QFETCH(int, before);
        const QList<FakeMessage> messages = numberedMessages(10);
        QTemporaryDir dir;
        QList<QByteArray> filed;
        QList<FakeMessage> onServer;
        {
            Harness h{shared()};
            h.account.Settings.Directory = dir.path();
            h.server.messages = messages;
            h.server.capabilities = kPipelining;
            runUntilSentAnywhere(h, "TOP 10 0");
            // The window's replies: RETR 1's body, the headers, and what they
            // brought, taken in two rounds around the break.
            QByteArray pending = h.env.pendingReplies;
            h.env.pendingReplies.clear();
            h.session->received(pending.left(before));
            const QByteArray rest = pending.mid(before) + h.env.pendingReplies;
            h.env.pendingReplies.clear();
            const qsizetype at = h.env.sent.size();
            h.session->requestBreak(immediate);
            h.session->received(rest);
            for (int guard = 0; guard < 100 && !h.env.closed && !h.env.pendingReplies.isEmpty();
                 ++guard) {
                const QByteArray more = h.env.pendingReplies;
                h.env.pendingReplies.clear();
                h.session->received(more);
            }
            QVERIFY(h.env.closed);
            h.session->disconnected();
            const QList<QByteArray> after = h.env.sent.mid(at);
            for (const QByteArray &c : after)
                QVERIFY2(!c.startsWith("TOP") && !c.startsWith("RETR") && !c.startsWith("DELE"),
                         c.constData());
            QCOMPARE(after.isEmpty(), immediate);
            if (!immediate)
                QCOMPARE(after, QList<QByteArray>{"QUIT"});
            QVERIFY(!h.env.queued); // a break completes the session
            QVERIFY(!h.account.MailboxLocked);
            // Only filed messages were deleted.
            for (const QByteArray &c : h.env.sent) {
                if (!c.startsWith("DELE "))
                    continue;
                const int n = c.mid(5).toInt();
                QVERIFY2(h.env.processing.contains(transferForm(messages[n - 1].text)),
                         c.constData());
            }
            // The server deletes at QUIT what it was told to, and only that.
            const qsizetype deletions =
                std::count_if(h.env.sent.begin(), h.env.sent.end(),
                              [](const QByteArray &c) { return c.startsWith("DELE "); });
            QCOMPARE(h.server.remaining(), messages.size() - (immediate ? 0 : deletions));
            filed = h.env.processing;
            onServer = h.server.messages;
            if (immediate)
                QCOMPARE(onServer.size(), messages.size()); // no QUIT: nothing deleted
        }
        Harness next{shared()};
        next.account.Settings.Directory = dir.path();
        next.server.messages = onServer;
        next.server.capabilities = kPipelining;
        next.run();
        QCOMPARE(next.server.remaining(), 0);
        compareFiled(filed + next.env.processing, messages);
    }

    // A session limit reached while headers are in flight ends the session
    // where it ends one message at a time: the same messages filed, the same
    // left on the server, the same bookkeeping.
    void limitHitInTheMiddleOfAWindow_data()
    {
        QTest::addColumn<int>("which"); // 0 messages, 1 bytes, 2 time
        QTest::newRow("message count") << 0;
        QTest::newRow("received size") << 1;
        QTest::newRow("session time") << 2;
    }
    void limitHitInTheMiddleOfAWindow()
    {
        QFETCH(int, which);
        GlobalSettings &s = m_parts->settings;
        s.UseSessionsLimits = true;
        s.UseLimitMessCount = which == 0;
        s.LimitNumMess = 3;
        s.UseLimitReceivedSize = which == 1;
        s.LimitSize = 300;
        s.LimitSizeUnit = 0;
        s.UseLimitSessionTime = which == 2;
        s.LimitTime = QTime(0, 0, 0);
        const QList<FakeMessage> messages = numberedMessages(8);
        struct Outcome
        {
            QList<QByteArray> filed, serverBox, events;
            QList<FakeMessage> onServer;
            QByteArray handled;
            int processed = 0, retrieved = 0, asked = 0;
            bool queued = false;
        };
        const auto runOnce = [&](bool pipelined) {
            Outcome o;
            Harness h{shared()};
            h.server.messages = messages;
            if (pipelined)
                h.server.capabilities = kPipelining;
            h.env.filter = [&o](const QByteArray &header, qint64) {
                ++o.asked;
                return header.contains("sender2@") ? FilterAction::Delete : FilterAction::None;
            };
            h.run();
            if (pipelined)
                [&] { QVERIFY(h.env.sentAhead > 0); }();
            o.filed = h.env.processing;
            o.serverBox = h.env.serverBox;
            o.onServer = h.server.messages;
            o.handled = h.file("ServerUIDL.log");
            o.processed = h.account.Processed;
            o.retrieved = h.account.Retrieved;
            o.queued = h.env.queued;
            for (const QByteArray &e : h.env.events)
                o.events.append(e.left(e.indexOf(", session time")));
            return o;
        };
        const Outcome one = runOnce(false);
        const Outcome piped = runOnce(true);
        QVERIFY(one.events.join('\n').contains("Limit reached: "));
        QVERIFY(one.queued);
        QVERIFY(one.filed.size() < 7);
        QCOMPARE(piped.filed, one.filed);
        QCOMPARE(piped.serverBox, one.serverBox);
        QCOMPARE(piped.onServer.size(), one.onServer.size());
        for (qsizetype i = 0; i < one.onServer.size(); ++i)
            QCOMPARE(piped.onServer[i].uidl, one.onServer[i].uidl);
        QCOMPARE(piped.handled, one.handled);
        QCOMPARE(piped.processed, one.processed);
        QCOMPARE(piped.retrieved, one.retrieved);
        QCOMPARE(piped.asked, one.asked);
        QCOMPARE(piped.events, one.events);
        QCOMPARE(piped.queued, one.queued);
    }

    // Leftovers of an earlier session are deleted before QUIT; with
    // pipelining they go out together, and two refusals in a row still end
    // the session as they do one by one.
    void leftoversDeletedInOneWindow_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("completes");
        QTest::newRow("all deleted") << 0 << true;
        QTest::newRow("one -ERR goes on") << 1 << true;
        QTest::newRow("two in a row close") << 2 << false;
    }
    void leftoversDeletedInOneWindow()
    {
        QFETCH(int, refusals);
        QFETCH(bool, completes);
        Harness h{shared()};
        QFile handled(h.dir.filePath(QStringLiteral("ServerUIDL.log")));
        QVERIFY(handled.open(QIODevice::WriteOnly));
        handled.write("1 uid-1\r\n2 uid-2\r\n3 uid-3\r\n");
        handled.close();
        h.server.messages = numberedMessages(4);
        h.server.capabilities = kPipelining;
        h.server.refuseDele = refusals;
        h.run();
        compareFiled(h.env.processing, numberedMessages(4).mid(3));
        QCOMPARE(h.env.sent.last() == "QUIT", completes);
        const qsizetype quitOrEnd = completes ? h.env.sent.size() - 1 : h.env.sent.size();
        const QList<QByteArray> tail = h.env.sent.mid(quitOrEnd - 4, 4);
        // DELE 4 of the new message, then the three leftovers at once.
        QCOMPARE(tail, (QList<QByteArray>{"DELE 4", "DELE 1", "DELE 2", "DELE 3"}));
        QCOMPARE(h.server.remaining(), completes ? refusals : 4);
        const QList<QByteArray> log = m_parts->logs.records(LogKind::Connector);
        QCOMPARE(std::any_of(
                     log.begin(), log.end(),
                     [](const QByteArray &r) { return r.endsWith(": All old messages deleted."); }),
                 completes);
    }

    // A server that never answers CAPA ends that check at the time-out; the
    // next checks log in without asking.
    void unansweredCapaIsNotAskedAgain()
    {
        Harness h{shared()};
        QVERIFY(h.session->begin());
        h.session->connected(110);
        h.session->received(h.server.greeting);
        QCOMPARE(h.env.sent, QList<QByteArray>{"CAPA"});
        h.env.pendingReplies.clear(); // the server says nothing
        h.session->timedOut();
        QVERIFY(h.env.closed);
        h.session->disconnected();
        QVERIFY(!h.account.MailboxLocked);
        h.env.closed = false;
        h.env.sent.clear();
        h.server.messages = numberedMessages(1);
        h.run();
        QCOMPARE(h.env.sent.first(), QByteArray("USER me"));
        QVERIFY(!h.env.sent.contains("CAPA"));
        compareFiled(h.env.processing, numberedMessages(1));
    }

    void cutInTheMiddleOfRetr()
    {
        Harness h{shared()};
        h.server.messages = kThree.mid(0, 2);
        QVERIFY(h.session->begin());
        h.session->received(h.server.greeting);
        while (!h.env.sent.last().startsWith("RETR")) {
            const QByteArray r = h.env.pendingReplies;
            h.env.pendingReplies.clear();
            h.session->received(r);
        }
        h.session->received(h.env.pendingReplies.left(20));
        h.session->disconnected();
        QCOMPARE(h.env.processing.size(), 0);
        QVERIFY(h.env.queued); // incomplete, tried again later
        QVERIFY(!h.env.queueActive);
        QVERIFY(!h.account.MailboxLocked);
        QCOMPARE(h.account.Processed, 1);
    }
};

QTEST_GUILESS_MAIN(TestConnectorSession)
#include "tst_connectorsession.moc"
