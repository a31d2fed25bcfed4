// SPDX-License-Identifier: GPL-3.0-or-later
// The running process: the start-up step, the online change, the status figures.
#include "DNSCacheClass.h"
#include "Engine.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "IniFile.h"
#include "Logs.h"
#include "OnlineWatch.h"
#include "ProcessState.h"
#include "QUEUE_CLASS.h"
#include "Runtime.h"
#include "ScriptedPop3Server.h"
#include "StatusFigures.h"
#include "TestFiles.h"
#include "Translation.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <dlfcn.h>

namespace {
// The tests run a whole Runtime inside the test process, with a temporary home folder and an
// online state they switch by hand. The environment, the folders and the settings files must be
// ready before the Runtime is started. A test that goes online waits for startupDone, flips the
// watch and waits for onlineChanged, because changing the flag notifies nobody and the runtime has
// to ask again. After that the queue, logs, accounts and files show what happened, and shutdown is
// called explicitly so its effects can be checked too.
struct FakeWatch : OnlineWatch
{
    bool online = false;
    bool isOnline() override { return online; }
};

} // namespace

class TestRuntime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The picture is 4 for connectors and clients together, 3 for connectors, 2 for clients, 1 for
    // online only and 0 for offline. DNS activity adds 4, so a connector with DNS gives 3 + 4 = 7.
    // Offline is the exception: DNS alone stays 0. Running connections outweigh the online flag,
    // as in "both", which gives 4 while offline.
    void trayPicture_data()
    {
        QTest::addColumn<bool>("connectors");
        QTest::addColumn<bool>("clients");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("dns");
        QTest::addColumn<int>("picture");
        QTest::newRow("both") << true << true << false << false << 4;
        QTest::newRow("both, dns") << true << true << true << true << 8;
        QTest::newRow("connector") << true << false << true << false << 3;
        QTest::newRow("connector, dns") << true << false << false << true << 7;
        QTest::newRow("clients") << false << true << false << false << 2;
        QTest::newRow("clients, dns") << false << true << true << true << 6;
        QTest::newRow("online") << false << false << true << false << 1;
        QTest::newRow("online, dns") << false << false << true << true << 5;
        QTest::newRow("offline idle") << false << false << false << false << 0;
        QTest::newRow("offline, dns only") << false << false << false << true << 0;
    }
    void trayPicture()
    {
        QFETCH(bool, connectors);
        QFETCH(bool, clients);
        QFETCH(bool, online);
        QFETCH(bool, dns);
        QFETCH(int, picture);
        QCOMPARE(TrayPicture(connectors, clients, online, dns), picture);
    }

    void goingOnlineChecksStartupAccounts()
    {
        QTemporaryDir tmp;
        // Environment variables belong to the whole process, so each test that starts a runtime
        // sets its own folders, and does so before making it.
        qputenv("QUORVEL_HOME", tmp.filePath(QStringLiteral("home")).toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", tmp.filePath(QStringLiteral("run")).toLocal8Bit());
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        // Qt refuses a runtime folder others can read and falls back to a shared one.
        QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // The script is one complete check of an empty mailbox: STAT reports no mail, so the
        // client goes straight on to QUIT.
        ScriptedPop3Server server;
        server.expect("USER", "+OK\r\n");
        server.expect("PASS", "+OK\r\n");
        server.expect("STAT", "+OK 0 0\r\n");
        server.expect("QUIT", "+OK bye\r\n").closeAfter = true;
        // Listening comes before the account file is written, because that file needs the server's
        // port.
        QVERIFY(server.listen());

        const QString accDir = tmp.filePath(QStringLiteral("home/MailData/startup"));
        const QString otherDir = tmp.filePath(QStringLiteral("home/MailData/other"));
        // Startup=1 is what sets this account apart: the other one lacks it and must not be queued
        // when the runtime goes online.
        writeFile(accDir + QStringLiteral("/Account.cfg"),
                  "[Global]\r\nName=startup\r\n[Server]\r\nServer=127.0.0.1\r\nPort=" +
                      QByteArray::number(server.port()) +
                      "\r\nUser=u\r\n[Settings]\r\nStartup=1\r\n");
        writeFile(otherDir + QStringLiteral("/Account.cfg"),
                  "[Global]\r\nName=other\r\n[Server]\r\nServer=127.0.0.1\r\nPort=1\r\n");
        // The numbers fix the order in the account list, so idOf(0) below is "startup" and idOf(1)
        // is "other".
        writeFile(tmp.filePath(QStringLiteral("home/Config.ini")),
                  "[Accounts]\r\n0=" + QFile::encodeName(accDir) +
                      "\r\n1=" + QFile::encodeName(otherDir) + "\r\n");
        // The probe plug-in notes every call; the test pins the same module in
        // memory to read its notes after the runtime has unloaded it.
        const QString probePath = tmp.filePath(QStringLiteral("home/Plugins/probe.so"));
        // QFile::copy doesn't create missing folders.
        QDir().mkpath(QFileInfo(probePath).absolutePath());
        QVERIFY(QFile::copy(QStringLiteral(QUORVEL_PLUGIN_DIR "/testing/probe.so"), probePath));
        // This must be the copy the runtime will load, not the built original: the loader shares
        // one module per file, so another file would have a journal of its own and stay empty.
        // RTLD_NODELETE keeps the module's data after the last close.
        void *probe = ::dlopen(QFile::encodeName(probePath).constData(), RTLD_NOW | RTLD_NODELETE);
        QVERIFY2(probe, ::dlerror());
        const auto probeJournal =
            reinterpret_cast<const char *(*)()>(::dlsym(probe, "probe_journal"));
        QVERIFY(probeJournal);

        // Declared before the runtime, which is given a pointer to it, so that it is destroyed
        // after the runtime.
        FakeWatch watch;
        Runtime::Options options;
        options.headless = true;
        options.onlineWatch = &watch;
        Runtime runtime(options);
        QSignalSpy started(&runtime, &Runtime::startupDone);
        QVERIFY(runtime.start());
        QCOMPARE(runtime.engine().accounts().Count(), 2);
        // wait sees only signals sent from now on, so startupDone has to come from the event loop
        // after start has returned.
        QVERIFY(started.wait(5000));
        QVERIFY(runtime.engine().state().StartupDone);

        // Offline: nothing is queued.
        QTest::qWait(1200);
        QCOMPARE(runtime.queue().Count(), 0);

        QSignalSpy online(&runtime, &Runtime::onlineChanged);
        watch.online = true;
        QVERIFY(online.wait(3000));
        QVERIFY(runtime.queue().IsQueued(runtime.engine().accounts().idOf(0)));
        QVERIFY(!runtime.queue().IsQueued(runtime.engine().accounts().idOf(1)));
        // QUIT is the last command of the script, so seeing it means the check went through the
        // whole session. The queue is emptied a little later, hence the second wait.
        QTRY_VERIFY_WITH_TIMEOUT(server.commands().contains("QUIT"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(runtime.queue().Count() == 0, 5000);
        const QList<QByteArray> log = runtime.engine().logs().records(LogKind::Connector);
        QVERIFY(std::any_of(log.begin(), log.end(),
                            [](const QByteArray &r) { return r.endsWith(": Online"); }));

        // A second command line asks for mail by name.
        // (Its server refuses the connection: the check ends as a socket error.)
        QCOMPARE(runtime.handleArguments({"--get-mail", "other"}).exitCode, 0);
        // Looked at before the event loop runs again, while the check is still pending.
        QVERIFY(runtime.queue().IsQueued(runtime.engine().accounts().idOf(1)));
        // An unknown name queues nothing; the answer names the accounts there are.
        const HandOverReply unknown = runtime.handleArguments({"--get-mail", "nosuch"});
        QCOMPARE(unknown.exitCode, Runtime::kExitNoSuchAccount);
        QCOMPARE(unknown.message,
                 QStringLiteral("no account named nosuch; known accounts: startup, other"));
        // The one entry is still "other" from the request before; the unknown name has added none.
        QCOMPARE(runtime.queue().Count(), 1);
        // The refused connection has to reach the account's own event list, and the account has to
        // leave the queue after it, or it could not be checked again.
        QTRY_VERIFY_WITH_TIMEOUT(
            runtime.engine().accounts().At(1).EventList.join().contains("Error checking mail: "),
            10000);
        QVERIFY(!runtime.queue().IsQueued(runtime.engine().accounts().idOf(1)));

        const StatusFigures f = runtime.refreshStatus();
        QCOMPARE(f.total, 0);
        // By the table of trayPicture these are "online" and "connector": the failed check may or
        // may not still count as a running connection at this moment.
        QVERIFY(f.picture == 1 || f.picture == 3);
        runtime.shutdown();
        // Shutdown empties the account list in memory. The settings file must still be there
        // afterwards, and the journal below shows what plug-ins were told.
        QCOMPARE(runtime.engine().accounts().Count(), 0);
        QVERIFY(QFile::exists(tmp.filePath(QStringLiteral("home/Config.ini"))));

        // The plug-in got both accounts at start-up, and the exit told it
        // nothing that looks like the user deleting them.
        QList<QByteArray> calls;
        // Read after the shutdown, which is why the module was pinned. Only the SetAccounts lines
        // matter, and the last one must still say 2: a closing call with 0 accounts would look
        // like a deletion.
        for (const QByteArray &line : QByteArray(probeJournal()).split('\n')) {
            if (line.startsWith("SetAccounts"))
                calls.append(line);
        }
        QVERIFY2(!calls.isEmpty(), probeJournal());
        QVERIFY2(calls.last().startsWith("SetAccounts 2 "), probeJournal());
    }

    // Going online without plug-ins, and the close: "Online" as written in any
    // language, no line about telling plug-ins when there are none, and the
    // DNS cache written before the settings.
    void onlineWithoutPluginsAndTheCloseOrder()
    {
        QTemporaryDir tmp;
        const QString home = tmp.filePath(QStringLiteral("home"));
        qputenv("QUORVEL_HOME", home.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", tmp.filePath(QStringLiteral("run")).toLocal8Bit());
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A free port of its own for the local server.
        QTcpServer probe;
        // Without a port argument the system picks a free one. The number is read before close,
        // since a closed server reports port 0.
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QByteArray port = QByteArray::number(probe.serverPort());
        probe.close();
        writeFile(home + QStringLiteral("/Config.ini"),
                  "[Configuration]\r\nLocalPort=" + port +
                      "\r\n[RBL_Settings]\r\nDNSCacheUse=1\r\n");
        // Wraps each translated text in angle brackets: if the log line went through translation
        // it would end in ": <Online>" and the search for ": Online" would miss it.
        SetTranslation([](const QString &, const QString &text) { return u'<' + text + u'>'; });

        FakeWatch watch;
        Runtime::Options options;
        options.headless = true;
        options.onlineWatch = &watch;
        Runtime runtime(options);
        // Starts from a known offline state, so that switching the watch is a real change and
        // onlineChanged is sent.
        runtime.engine().state().Online = false;
        QSignalSpy started(&runtime, &Runtime::startupDone);
        QVERIFY(runtime.start());
        QVERIFY(started.wait(5000));
        // Start-up records are dropped, so the two checks below see only what going online wrote.
        runtime.engine().logs().clearAll();
        QSignalSpy online(&runtime, &Runtime::onlineChanged);
        watch.online = true;
        QVERIFY(online.wait(3000));
        const QList<QByteArray> log = runtime.engine().logs().records(LogKind::Connector);
        QVERIFY2(std::any_of(log.begin(), log.end(),
                             [](const QByteArray &r) { return r.endsWith(": Online"); }),
                 log.join('\n'));
        // This home has no Plugins folder, unlike the one in the test before, so there is nobody
        // to tell.
        QVERIFY2(std::none_of(log.begin(), log.end(),
                              [](const QByteArray &r) { return r.contains("SystemEvent"); }),
                 log.join('\n'));

        QVERIFY(runtime.engine().dnsCache().add("9.9.9.9.bl.zone.test", "127.0.0.2"));
        // Emptied behind the program's back: only the close's rewrite of the
        // whole cache puts the record back.
        const QString cache = home + QStringLiteral("/DB/DNSCache.db");
        writeFile(cache, QByteArray());
        bool cacheWritten = false;
        // The hook runs while the settings are being written, so the cache file read at that
        // moment shows whether it was written earlier. If the order were reversed, the hook would
        // find the emptied file and cacheWritten would stay false.
        runtime.settingsManager().hooks().writeExtra = [&](IniFile &) {
            QFile f(cache);
            cacheWritten = f.open(QIODevice::ReadOnly) && f.readAll().contains("9.9.9.9.bl");
        };
        runtime.shutdown();
        // The translation is shared by the whole process and has to be undone for the test that
        // follows. It comes before the last check because a failing QVERIFY returns at once.
        SetTranslation({});
        QVERIFY(cacheWritten);
    }

    // What the settings say reaches the parts the runtime hands them to: the
    // logs' debug switch, and the accounts' event limit, which follows a later
    // change of MaxLog at once.
    void settingsReachTheLogsAndTheEventLists()
    {
        QTemporaryDir tmp;
        const QString home = tmp.filePath(QStringLiteral("home"));
        qputenv("QUORVEL_HOME", home.toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", tmp.filePath(QStringLiteral("run")).toLocal8Bit());
        QDir().mkpath(tmp.filePath(QStringLiteral("run")));
        QFile::setPermissions(tmp.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const QByteArray port = QByteArray::number(probe.serverPort());
        probe.close();
        const QString accDir = home + QStringLiteral("/MailData/acc");
        writeFile(accDir + QStringLiteral("/Account.cfg"),
                  "[Global]\r\nName=acc\r\n[Server]\r\nServer=127.0.0.1\r\nPort=1\r\n");
        // MaxLog=3 is smaller than the five events added below, so the limit has to act.
        // DebugMode=1 is the value looked for in the logs.
        writeFile(home + QStringLiteral("/Config.ini"),
                  "[Configuration]\r\nLocalPort=" + port +
                      "\r\nDebugMode=1\r\nMaxLog=3\r\n[Accounts]\r\n0=" +
                      QFile::encodeName(accDir) + "\r\n");

        FakeWatch watch;
        Runtime::Options options;
        options.headless = true;
        options.onlineWatch = &watch;
        Runtime runtime(options);
        // No wait for startupDone here: settings and accounts are expected to be in place when
        // start returns.
        QVERIFY(runtime.start());
        Engine &engine = runtime.engine();
        QVERIFY(engine.logs().debugMode());
        ExternalServersClass &accounts = engine.accounts();
        QCOMPARE(accounts.Count(), 1);
        // Events from the start would count towards the limit, so the list begins empty.
        accounts.At(0).EventList.clear();
        for (int i = 0; i < 5; ++i)
            accounts.AddEvent(0, "event " + QByteArray::number(i));
        QCOMPARE(accounts.At(0).EventList.size(), 3);
        // Only the setting changes and nobody is told. The next AddEvent must cut the list from 3
        // entries to 2, with the new event as the last, so the limit can't be a copy taken at
        // start-up.
        engine.settings().MaxLog = "2";
        accounts.AddEvent(0, "last");
        QCOMPARE(accounts.At(0).EventList.size(), 2);
        QVERIFY(accounts.At(0).EventList.last().endsWith(": last"));
        engine.logs().setDebugMode(false);
        runtime.shutdown();
    }
};

QTEST_GUILESS_MAIN(TestRuntime)
#include "tst_runtime.moc"
