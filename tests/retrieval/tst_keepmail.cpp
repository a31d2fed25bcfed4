// SPDX-License-Identifier: GPL-3.0-or-later
// Mail kept on the server (always, or for some days) over many sessions of an
// in-memory server, with crashes, a damaged record and renumbering; and the
// waits a server asks for when it refuses a login.
#include "ConnectorParts.h"
#include "ConnectorSession.h"
#include "FakePop3.h"
#include "GlobalSettings.h"
#include "LoginGuard.h"
#include "ServerInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QDateTime kStart(QDate(2026, 12, 1), QTime(9, 0, 0));

class KeepEnv : public RecordingEnv
{
public:
    using RecordingEnv::RecordingEnv;
    GlobalSettings own;
    QList<QByteArray> lines;
    QTemporaryDir temp;
    int files = 0;
    QDateTime clock;

    const GlobalSettings &settings() const override { return own; }
    StatisticsCounters &statistics() override { return own.Stats; }
    void log(QByteArrayView, QByteArrayView line, bool) override
    {
        lines.append(line.toByteArray());
    }
    std::unique_ptr<QFile> createTemporaryFile() override
    {
        auto f = std::make_unique<QFile>(temp.filePath(QStringLiteral("body%1").arg(++files)));
        if (!f->open(QIODevice::WriteOnly))
            return nullptr;
        return f;
    }
    QDateTime now() const override { return clock; }
};

QList<FakeMessage> messages(const QList<QByteArray> &uids)
{
    QList<FakeMessage> out;
    for (const QByteArray &uid : uids)
        out.append(
            {uid, "From: x@example.org\r\nSubject: " + uid + "\r\n\r\nbody " + uid + "\r\n"});
    return out;
}

// One account and one server over many sessions; each session gets a new
// environment, as each check has a new connection.
struct Rig
{
    QTemporaryDir dir;
    FakePop3 server;
    ServerInfo account{AccountSettings{}};
    LocalConnectorParts parts; // what the environments do not keep to themselves
    std::unique_ptr<KeepEnv> env;
    std::unique_ptr<ConnectorSession> session;
    QDateTime now = kStart;
    QList<QByteArray> allLines; // every session's log
    QList<QByteArray> downloaded;

    explicit Rig(int mode, int days = 7)
    {
        account.Settings.Name = "acc";
        account.Settings.User = "me";
        account.Settings.Password = "secret";
        account.Settings.Directory = dir.path();
        account.Settings.MessOnServer = mode;
        account.Settings.LeaveDays = days;
    }
    void start()
    {
        env = std::make_unique<KeepEnv>(parts.shared());
        env->server = &server;
        env->clock = now;
        session = std::make_unique<ConnectorSession>(account, *env);
        QVERIFY(session->begin());
        session->connected(110);
        session->received(server.greeting);
    }
    // Delivers replies until the session has ended, or until stopAt went out.
    void pump(const QByteArray &stopAt = {})
    {
        for (int guard = 0; guard < 10000 && !env->closed; ++guard) {
            if (!stopAt.isEmpty() && env->sent.contains(stopAt))
                break;
            if (env->pendingReplies.isEmpty())
                break;
            session->received(std::exchange(env->pendingReplies, {}));
        }
    }
    void collect()
    {
        allLines += env->lines;
        for (const QByteArray &m : std::as_const(env->processing))
            downloaded.append(subject(m));
    }
    // A whole check.
    void check()
    {
        start();
        pump();
        if (env->closed)
            session->disconnected();
        collect();
    }
    // The program dies once stopAt went out: no QUIT, nothing more written.
    void crashAfter(const QByteArray &stopAt)
    {
        start();
        pump(stopAt);
        QVERIFY(env->sent.contains(stopAt));
        collect();
        session.reset();
        server.dropConnection();
        // The next start of the program finds the mailbox free.
        account.MailboxLocked = false;
        account.SessionOpen = false;
    }
    static QByteArray subject(const QByteArray &message)
    {
        const qsizetype at = message.indexOf("Subject: ");
        return message.mid(at + 9, message.indexOf('\r', at) - at - 9);
    }
    QByteArray file(const char *name) const
    {
        QFile f(dir.filePath(QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QList<QByteArray> uidsOnServer() const
    {
        QList<QByteArray> out;
        for (const FakeMessage &m : server.messages)
            out.append(m.uidl);
        return out;
    }
    int deletes() const
    {
        int n = 0;
        for (const QByteArray &c : env->sent)
            n += c.startsWith("DELE ") ? 1 : 0;
        return n;
    }
    int count(const QByteArray &text) const
    {
        return int(std::count_if(allLines.cbegin(), allLines.cend(),
                                 [&](const QByteArray &l) { return l.startsWith(text); }));
    }
};

} // namespace

class TestKeepMail : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "Delete" (every existing account) deletes what it downloads, as before.
    void deleteModeDeletes()
    {
        Rig rig(0);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B"}));
        QCOMPARE(rig.deletes(), 2);
        QCOMPARE(rig.server.remaining(), 0);
        QCOMPARE(rig.file(UidlBookkeeping::kLeftUidl), QByteArray("<missing>"));
    }

    void leaveAlwaysDownloadsOnce()
    {
        Rig rig(1);
        rig.server.messages = messages({"A", "B", "C"});
        for (int i = 0; i < 10; ++i) {
            rig.now = kStart.addDays(i * 30);
            rig.check();
            QCOMPARE(rig.deletes(), 0);
            QVERIFY(rig.account.Processed >= rig.account.StatCount); // complete: not re-queued
            QVERIFY(rig.env->serverBox.isEmpty()); // only what filters leave goes there
        }
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "C"}));
        QCOMPARE(rig.server.remaining(), 3);
        // A new one comes alone; one read and deleted elsewhere is forgotten.
        rig.server.messages.removeFirst();
        rig.server.messages += messages({"D"});
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "C", "D"}));
        const QByteArray left = rig.file(UidlBookkeeping::kLeftUidl);
        QVERIFY(!left.contains(" A\r\n"));
        QVERIFY(left.contains(" B\r\n") && left.contains(" D\r\n"));
    }

    void leaveForDaysDeletesWhenDue_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("afterSecs");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("2 days, 1 day later") << 2 << 86400 << false;
        QTest::newRow("2 days, exactly 2 days") << 2 << 2 * 86400 << false;
        QTest::newRow("2 days, a second more") << 2 << 2 * 86400 + 1 << true;
        QTest::newRow("0 days, next check") << 0 << 1 << true;
    }
    void leaveForDaysDeletesWhenDue()
    {
        QFETCH(int, days);
        QFETCH(int, afterSecs);
        QFETCH(bool, deleted);
        Rig rig(2, days);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        QCOMPARE(rig.server.remaining(), 2);
        rig.server.messages += messages({"C"}); // first downloaded later: due later
        rig.now = kStart.addSecs(afterSecs);
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "C"}));
        const QList<QByteArray> expected =
            deleted ? QList<QByteArray>{"C"} : QList<QByteArray>{"A", "B", "C"};
        QCOMPARE(rig.uidsOnServer(), expected);
        if (deleted)
            QVERIFY(!rig.file(UidlBookkeeping::kLeftUidl).contains(" A\r\n"));
    }

    // Switching back to "Delete" removes what was kept, without a download.
    void switchingToDeleteRemovesKept()
    {
        Rig rig(1);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        rig.account.Settings.MessOnServer = 0;
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B"}));
        QCOMPARE(rig.server.remaining(), 0);
    }

    // Killed after the first download: the next check takes the rest only.
    void crashAfterDownloadLosesAndDuplicatesNothing()
    {
        Rig rig(1);
        rig.server.messages = messages({"A", "B", "C"});
        rig.crashAfter("RETR 2");
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A"}));
        rig.check();
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "C"}));
        QCOMPARE(rig.server.remaining(), 3);
    }

    // Killed between deleting a due message and QUIT: the server still has
    // it; the next check deletes it again and downloads nothing.
    void crashBetweenDeleteAndQuit()
    {
        Rig rig(2, 1);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        rig.now = kStart.addDays(3);
        rig.crashAfter("DELE 1");
        QCOMPARE(rig.server.remaining(), 2);
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B"}));
        QCOMPARE(rig.server.remaining(), 0);
    }

    // The server renumbers: the phone took the first message, a new one came.
    // A due message is deleted by its number of today.
    void renumberedServer()
    {
        Rig rig(2, 5);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        rig.now = kStart.addDays(3);
        rig.server.messages += messages({"C"});
        rig.check();
        rig.server.messages.removeFirst(); // B is 1 now, C 2
        rig.server.messages += messages({"D"});
        rig.now = kStart.addDays(6); // B due, C not
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "C", "D"}));
        QVERIFY(rig.env->sent.contains("DELE 1"));
        QCOMPARE(rig.uidsOnServer(), (QList<QByteArray>{"C", "D"}));
    }

    // A record that can't be read: nothing is downloaded or deleted, and the
    // file is not written over.
    void unreadableRecordStopsDownloads()
    {
        Rig rig(2, 1);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        const QString path = rig.dir.filePath(QLatin1String(UidlBookkeeping::kLeftUidl));
        const QByteArray before = rig.file(UidlBookkeeping::kLeftUidl);
        // Not a regular file any more: refused, as a damaged one is.
        QVERIFY(QFile::rename(path, path + QStringLiteral(".keep")));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        rig.now = kStart.addDays(5);
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B"}));
        QCOMPARE(rig.deletes(), 0);
        QCOMPARE(rig.server.remaining(), 2);
        QVERIFY(rig.count("LeftUIDL.log can't be read") >= 1);
        const QFileInfo info(path);
        QVERIFY(info.exists() && !info.isFile()); // still the fifo: not written over
        QFile kept(path + QStringLiteral(".keep"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
    }

    // A line whose moment does not parse is counted from now: late, never
    // before its time; its message is not downloaded again.
    void badMomentCountsFromNow()
    {
        Rig rig(2, 2);
        rig.server.messages = messages({"A"});
        rig.check();
        QFile f(rig.dir.filePath(QLatin1String(UidlBookkeeping::kLeftUidl)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("yesterday-ish A\r\n");
        f.close();
        rig.now = kStart.addDays(10);
        rig.check();
        QCOMPARE(rig.server.remaining(), 1);
        rig.now = kStart.addDays(11);
        rig.check();
        QCOMPARE(rig.server.remaining(), 1);
        rig.now = kStart.addDays(12).addSecs(1);
        rig.check();
        QCOMPARE(rig.server.remaining(), 0);
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A"}));
    }

    // A crash while a line was added leaves it without its line end: it is
    // not read as the start of another message's uid (that message would be
    // passed by and, when due, deleted without ever being downloaded), and
    // the lines before it still hold. The records are added, not rewritten:
    // the file holds each download once, in order.
    void tornLastLineNamesNoOtherMessage()
    {
        Rig rig(2, 2);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        const QByteArray whole = rig.file(UidlBookkeeping::kLeftUidl);
        QCOMPARE(whole.count("\r\n"), 2);
        QVERIFY(whole.indexOf(" A\r\n") < whole.indexOf(" B\r\n"));
        // A third message, its line torn after the first letter of its uid.
        rig.server.messages += messages({"CD", "C"});
        QFile f(rig.dir.filePath(QLatin1String(UidlBookkeeping::kLeftUidl)));
        QVERIFY(f.open(QIODevice::Append));
        f.write(kStart.toUTC().toString(Qt::ISODate).toLatin1() + " C");
        f.close();
        rig.now = kStart.addDays(1);
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "CD", "C"}));
        QCOMPARE(rig.deletes(), 0);
        rig.now = kStart.addDays(5);
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "CD", "C"}));
        QCOMPARE(rig.server.remaining(), 0);
    }

    // A record the user may not write: the message just downloaded is the
    // last of the session (each further one would come again at the next
    // check), the user is told, and nothing is deleted.
    void unwritableRecordStopsDownloads()
    {
        if (::geteuid() == 0) {
            // Root writes anyway: this check runs again as user nobody.
            QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
            if (runuser.isEmpty() && QFile::exists(QStringLiteral("/usr/sbin/runuser")))
                runuser = QStringLiteral("/usr/sbin/runuser");
            if (runuser.isEmpty())
                QSKIP("needs runuser, to run as user nobody");
            QProcess p;
            p.start(runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                              QCoreApplication::applicationFilePath(),
                              QStringLiteral("unwritableRecordStopsDownloads")});
            QVERIFY(p.waitForFinished(120000));
            const QByteArray out = p.readAllStandardOutput() + p.readAllStandardError();
            QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
            QVERIFY2(out.contains("PASS   : TestKeepMail::unwritableRecordStopsDownloads()"),
                     out.constData());
            return;
        }
        Rig rig(1);
        rig.server.messages = messages({"A", "B"});
        rig.check();
        const QString path = rig.dir.filePath(QLatin1String(UidlBookkeeping::kLeftUidl));
        const QByteArray before = rig.file(UidlBookkeeping::kLeftUidl);
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
        rig.server.messages += messages({"C", "D"});
        rig.now = kStart.addDays(1);
        rig.check();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B", "C"}));
        QCOMPARE(rig.deletes(), 0);
        QCOMPARE(rig.server.remaining(), 4);
        QCOMPARE(rig.count("Can't record a message kept on the server"), 1);
        QCOMPARE(rig.file(UidlBookkeeping::kLeftUidl), before);
    }

    // Without UIDL nothing can be kept: deleted as with "Delete", said once.
    void withoutUidlFallsBackToDelete()
    {
        Rig rig(1);
        rig.server.noUidl = true;
        rig.server.messages = messages({"A"});
        rig.check();
        rig.server.messages += messages({"B"});
        rig.check();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A", "B"}));
        QCOMPARE(rig.server.remaining(), 0);
        QCOMPARE(rig.count("The server has no UIDL"), 1);
        QVERIFY(rig.account.KeepWithoutUidl);
    }

    // Filters still decide: a deleting one deletes, a leaving one leaves a
    // header in the Server box, and kept mail does not go there.
    void filtersStillDecide()
    {
        Rig rig(1);
        rig.server.messages = messages({"A", "del", "leave"});
        auto filter = [](const QByteArray &header, qint64) {
            if (header.contains("Subject: del"))
                return FilterAction::Delete;
            if (header.contains("Subject: leave"))
                return FilterAction::Leave;
            return FilterAction::None;
        };
        rig.start();
        rig.env->filter = filter;
        rig.pump();
        rig.session->disconnected();
        rig.collect();
        QCOMPARE(rig.downloaded, (QList<QByteArray>{"A"}));
        QCOMPARE(rig.uidsOnServer(), (QList<QByteArray>{"A", "leave"}));
        QCOMPARE(rig.env->serverBox.size(), 1);
        QVERIFY(rig.env->serverBox[0].contains("Subject: leave"));
    }

    void shorterExpireIsLoggedOnce_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("capability");
        QTest::addColumn<int>("logged");
        QTest::newRow("days beyond EXPIRE") << 2 << QByteArray("EXPIRE 3") << 1;
        QTest::newRow("days within EXPIRE") << 2 << QByteArray("EXPIRE 30") << 0;
        QTest::newRow("always, EXPIRE") << 1 << QByteArray("EXPIRE 30 USER") << 1;
        QTest::newRow("NEVER") << 1 << QByteArray("EXPIRE NEVER") << 0;
        QTest::newRow("delete mode") << 0 << QByteArray("EXPIRE 0") << 0;
    }
    void shorterExpireIsLoggedOnce()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, capability);
        QFETCH(int, logged);
        Rig rig(mode, 7);
        rig.server.capabilities = {"UIDL", capability};
        rig.server.messages = messages({"A"});
        rig.check();
        rig.check();
        QCOMPARE(rig.count("The server deletes retrieved messages after"), logged);
    }

    void refusedLoginSetsTheWait_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("waitSecs");
        using R = LoginWait::Reason;
        QTest::newRow("plain") << QByteArray("-ERR wrong\r\n") << int(R::Refused) << 0;
        QTest::newRow("AUTH") << QByteArray("-ERR [AUTH] bad password\r\n") << int(R::Refused) << 0;
        QTest::newRow("SYS/PERM") << QByteArray("-ERR [SYS/PERM] disabled\r\n") << int(R::Permanent)
                                  << 0;
        QTest::newRow("SYS/TEMP") << QByteArray("-ERR [SYS/TEMP] try later\r\n") << int(R::Later)
                                  << 60;
        QTest::newRow("IN-USE") << QByteArray("-ERR [IN-USE] locked\r\n") << int(R::Later) << 60;
        QTest::newRow("LOGIN-DELAY")
            << QByteArray("-ERR [LOGIN-DELAY] too soon\r\n") << int(R::Later) << 900;
    }
    void refusedLoginSetsTheWait()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, reason);
        QFETCH(int, waitSecs);
        Rig rig(0);
        rig.server.capabilities = {"USER", "LOGIN-DELAY 900"};
        rig.server.passReply = reply;
        rig.check();
        const LoginWait &w = rig.account.Wait;
        QCOMPARE(int(w.reason), reason);
        QCOMPARE(w.loginDelaySecs, 900);
        if (waitSecs > 0)
            QCOMPARE(rig.now.secsTo(w.until), qint64(waitSecs));
        QCOMPARE(w.failedTries.size(), 1);
        QVERIFY(!LoginGuard::mayStartAutomatically(w, rig.now.addSecs(30)));
        const bool attention = reason != int(LoginWait::Reason::Later);
        QCOMPARE(w.needsAttention(), attention);
        QVERIFY(rig.env->events.size() >= 1);
        // A login that goes through clears it; the server's delay stays.
        rig.server.passReply.clear();
        LoginGuard::userActed(rig.account.Wait);
        rig.check();
        QCOMPARE(int(w.reason), int(LoginWait::Reason::None));
        QVERIFY(!LoginGuard::mayStartAutomatically(w, rig.now.addSecs(899)));
        QVERIFY(LoginGuard::mayStartAutomatically(w, rig.now.addSecs(900)));
    }
};

QTEST_GUILESS_MAIN(TestKeepMail)
#include "tst_keepmail.moc"
