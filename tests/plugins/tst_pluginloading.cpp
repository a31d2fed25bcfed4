// SPDX-License-Identifier: GPL-3.0-or-later
// Finding modules, their order, version and handshake checks, captions,
// icons and the log lines of refused or disabled plug-ins.
#include "ExternalServersClass.h"
#include "Logs.h"
#include "PluginActions.h"
#include "PluginStartup.h"
#include "PluginTestUtil.h"

// Follows modules from the directory scan through loading to the calls that reach them. Most tests
// build a PluginHome, install modules under chosen names, scan and load, and then read three
// records: the manager's log lines, the messages plug-ins sent, and the journal in which the probe
// module notes its calls. A module's index comes from the scan order and stays with it even when
// loading refuses it, so the tests choose file names to fix the indexes they use.
class TestPluginLoading : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void scanOrdersByFullPathIgnoringCase()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("b.so")));
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("A/z.so")));
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("a0.SO")));
        // The settings file lies among the modules, and the count of 3 below shows that the scan
        // passes it over.
        QVERIFY(h.writeIni("[x]\r\n")); // not a module
        QVERIFY(h.manager.ScanDirectory(h.pluginsDir()));
        QCOMPARE(h.manager.count(), 3);
        // The whole path is compared, not the file name: '/' sorts before '0', so A/z.so comes
        // ahead of a0.SO, while by file name alone z.so would be last. The upper-case suffix of
        // a0.SO still marks a module.
        QCOMPARE(h.manager.modulePath(0), h.pluginsDir() + QStringLiteral("/A/z.so"));
        QCOMPARE(h.manager.modulePath(1), h.pluginsDir() + QStringLiteral("/a0.SO"));
        QCOMPARE(h.manager.modulePath(2), h.pluginsDir() + QStringLiteral("/b.so"));
        QVERIFY(h.logged("Found directory " + QFile::encodeName(h.pluginsDir()) + "/A"));
        QVERIFY(h.logged("ScanDirectory: success"));
    }

    void scanSurvivesALinkLoop()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("sub/p.so")));
        // Through the link the same module can be reached again as sub/loop/sub/p.so, and so on
        // without end. The scan has to finish and count it once.
        QVERIFY(QFile::link(h.pluginsDir(), h.pluginsDir() + QStringLiteral("/sub/loop")));
        QVERIFY(h.manager.ScanDirectory(h.pluginsDir()));
        QCOMPARE(h.manager.count(), 1);
    }

    // A directory without modules is a success with a count of 0; only a directory that does not
    // exist makes the scan return false.
    void scanResults_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QStringLiteral("%ProgramDir%/Plugins") << true
                               << QByteArray("ScanDirectory: success");
        QTest::newRow("missing") << QStringLiteral("%ProgramDir%/NoSuch") << false
                                 << QByteArray("ScanDirectory: fail: directory does not exists");
    }
    void scanResults()
    {
        QFETCH(QString, dir);
        QFETCH(bool, ok);
        QFETCH(QByteArray, line);
        PluginHome h;
        QCOMPARE(h.manager.ScanDirectory(dir), ok);
        QCOMPARE(h.manager.count(), 0);
        QVERIFY(h.logged("found macro"));
        // replace() changes dir itself, so this check has to come after the scan, which needs the
        // macro still in the text. The logged path is the expanded one, for the missing directory
        // too.
        QVERIFY(h.logged("ScanDirectory: " + QFile::encodeName(dir.replace(
                                                 QStringLiteral("%ProgramDir%"), h.home.path()))));
        QVERIFY(h.logged(line));
    }

    void refusedModules_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QList<QByteArray>>("expected");
        // The version row expects both numbers in the log, so that a user can see which side is
        // older.
        QTest::newRow("version 1.04")
            << QStringLiteral("testing/wrong_version.so")
            << QList<QByteArray>{"LoadPlugin: plugin is incompatible with current API",
                                 "LoadPlugin: Quorvel's PluginAPI version is 1.05",
                                 "LoadPlugin: Plugin's PluginAPI version is 1.04"};
        QTest::newRow("swapped handshake")
            << QStringLiteral("testing/swapped_handshake.so")
            << QList<QByteArray>{"LoadPlugin: InitializePlugin returns wrong result"};
        QTest::newRow("no _InitializePlugin")
            << QStringLiteral("testing/no_init.so")
            << QList<QByteArray>{"LoadPlugin: GetProcAddress \"_InitializePlugin\" failed"};
        // The scan goes by the file name, so a text file installed as bad.so is listed like a
        // module and fails only when it is loaded as a library.
        QTest::newRow("not a library") << QStringLiteral("../CMakeCache.txt")
                                       << QList<QByteArray>{"LoadPlugin: LoadLibrary failed"};
    }
    // bad.so sorts before good.so, so the refused module has index 0 and the working one index 1.
    // That the second loads shows that a refusal does not stop the loading of the rest.
    void refusedModules()
    {
        QFETCH(QString, module);
        QFETCH(QList<QByteArray>, expected);
        PluginHome h;
        QVERIFY(h.install(module, QStringLiteral("bad.so")));
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("good.so")));
        QVERIFY(h.scanAndLoad());
        QVERIFY(!h.manager.isInitialised(0));
        QVERIFY(h.manager.isInitialised(1));
        for (const QByteArray &line : expected)
            QVERIFY2(h.logged(line), line.constData());
        // Stage 0 already failed: stage 1 was never asked.
        int swappedMessages = 0;
        for (const auto &m : h.messages)
            swappedMessages += m.second == "swapped answers" ? 1 : 0;
        // Only the swapped module sends this message, and a second one would mean that the
        // handshake went on after its first wrong answer.
        QCOMPARE(swappedMessages, module.contains(QLatin1String("swapped")) ? 1 : 0);
        // The refused module keeps its index and is named disabled.
        h.lines.clear();
        h.manager.BeginCheck(0, 0);
        // The whole list is compared, so a call to a disabled plug-in logs these two lines and
        // nothing more.
        QCOMPARE(h.lines,
                 (QList<QByteArray>{"BeginCheck: plugin #0", "BeginCheck: plugin is disabled"}));
        // Two modules were found, so 5 here and 7 below are past the end. LoadPlugin answers
        // false, and an operation logs the missing plug-in and returns.
        QVERIFY(!h.manager.LoadPlugin(5));
        h.lines.clear();
        h.manager.SystemEvent(7, true);
        QCOMPARE(h.lines, (QList<QByteArray>{"SystemEvent: plugin #7",
                                             "SystemEvent: failed: missing data about plugin"}));
    }

    void handshakeMessagesGoToTheSink()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.scanAndLoad());
        // One message per handshake stage, in order. The account is -1 because loading is not done
        // on behalf of any account.
        QCOMPARE(h.messages,
                 (QList<QPair<int, QByteArray>>{{-1, "probe stage 0"}, {-1, "probe stage 1"}}));
        // The line must be absent now, so that finding it below proves it came from the second
        // LoadPlugin call. That call still returns true, since the plug-in is ready for use.
        QVERIFY(h.logged("LoadPlugin: already loaded") == false);
        QVERIFY(h.manager.LoadPlugin(0));
        QVERIFY(h.logged("LoadPlugin: already loaded"));
    }

    void captions_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("as");
        QTest::addColumn<QByteArray>("caption");
        // Without an entry point for it the caption is the file name less its last suffix:
        // Spam.Guard.so becomes Spam.Guard, not Spam.
        QTest::newRow("no _GetCaption")
            << QStringLiteral("testing/no_entries.so") << QStringLiteral("Spam.Guard.so")
            << QByteArray("Spam.Guard");
        // A caption call that throws must not cost the plug-in its place: it stays initialised and
        // falls back to the file name, T.
        QTest::newRow("_GetCaption throws")
            << QStringLiteral("testing/thrower.so") << QStringLiteral("T.so") << QByteArray("T");
        // The module's own caption wins over its file name, which would have given x.
        QTest::newRow("own caption") << QStringLiteral("examples/add_header.so")
                                     << QStringLiteral("x.so") << QByteArray("Add header");
    }
    void captions()
    {
        QFETCH(QString, module);
        QFETCH(QString, as);
        QFETCH(QByteArray, caption);
        PluginHome h;
        QVERIFY(h.install(module, as));
        QVERIFY(h.scanAndLoad());
        QVERIFY(h.manager.isInitialised(0));
        QCOMPARE(h.manager.GetPluginCaption(0), caption);
        // The caption is logged at load time, so the log shows the same name that GetPluginCaption
        // returns.
        QVERIFY(h.logged("LoadPlugin: PluginCaption: \"" + caption + "\""));
    }

    void iconsBesideTheModule()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("examples/menu_action.so"),
                          QStringLiteral("m/menu_action.so")));
        // The icon is a file in the module's own folder, which is why both are installed under m.
        QVERIFY(h.install(QStringLiteral("examples/menu_action.xpm"),
                          QStringLiteral("m/menu_action.xpm")));
        QVERIFY(h.scanAndLoad());
        QCOMPARE(h.manager.GetPluginIcon(0, 0),
                 h.pluginsDir() + QStringLiteral("/m/menu_action.xpm"));
        // The plug-in has one icon. Asking for the next gives an empty path and a log line, not an
        // error.
        QVERIFY(h.manager.GetPluginIcon(0, 1).isEmpty());
        QVERIFY(h.logged("GetPluginIcon: FindResource fail: "));
        // Names that leave the module's folder are not looked up.
        QVERIFY(h.manager.GetPluginIconResID(0, "../m/menu_action").isEmpty());
        QVERIFY(h.logged("GetPluginIconResID: FindResource fail: ../m/menu_action"));
    }

    void missingEntryPointsAndCapabilities()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/no_entries.so"), QStringLiteral("n.so")));
        QVERIFY(h.scanAndLoad());
        // With no entry points the class is 0, meaning no capability is claimed. The calls below
        // therefore stop before the plug-in and return neutral results, each with a log line of
        // its own.
        QCOMPARE(h.manager.GetPluginClass(0), 0);
        h.lines.clear();
        h.manager.BeginCheck(0, 0);
        QVERIFY(h.logged("BeginCheck: plugin not for begin/end processing"));
        QCOMPARE(h.manager.Filtering(0, 0, "Subject: x\r\n", 10), 0);
        QVERIFY(h.logged("Filtering: plugin not for Filtering"));
        QVERIFY(!h.manager.ProcessMessage(0, 0, "text", {}).changed);
        QVERIFY(h.logged("ProcessMessage: plugin not for processing messages"));
        // Accounts and settings are not tied to a capability, so here the log names the entry
        // point that could not be found. Null arrays are in order with a count of 0.
        h.manager.SetAccounts(0, 0, nullptr, nullptr);
        QVERIFY(h.logged("SetAccounts: GetProcAddress \"_SetAccounts\" failed"));
        h.manager.ConfigPlugin(0, -1, h.manager.pluginsIni());
        QVERIFY(h.logged("ConfigPlugin: GetProcAddress \"_Config\" failed"));
        QVERIFY(h.logged("SetAccounts: Caption: \"n\""));
    }

    void accountsAreHandedOver()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.scanAndLoad());
        Probe probe(h.manager.modulePath(0));
        QVERIFY(probe.valid());
        // An empty list reaches the plug-in as a count of 0 with two null pointers, not as
        // pointers to empty arrays.
        h.manager.broadcastAccounts(QList<QByteArray>{}, QList<QString>{});
        h.manager.broadcastAccounts(QList<QByteArray>{"Work", "Home"},
                                    QList<QString>{QStringLiteral("/m/w"), QStringLiteral("/m/h")});
        const QList<QByteArray> j = probe.journal();
        QVERIFY(j.contains("SetAccounts 0 null null"));
        // Names and directories arrive as parallel arrays: entry 0 pairs Work with /m/w, entry 1
        // pairs Home with /m/h.
        QVERIFY(j.contains("SetAccounts 2 names dirs Work=/m/w Home=/m/h"));
        // Messages of a call about account 1 carry that account.
        probe.set("say", 1);
        h.manager.BeginCheck(0, 1);
        // The message carries the account of the call it was sent from, here 1, where the
        // handshake messages had -1.
        QCOMPARE(h.messages.last(), (QPair<int, QByteArray>{1, "begin said"}));
    }

    void operationsReachThePlugin()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.scanAndLoad());
        Probe probe(h.manager.modulePath(0));
        // Both answers differ from the neutral ones, 0 and false, so they can only have come from
        // the plug-in.
        probe.set("filtering", 2);
        probe.set("cancel", 1);
        // The first argument picks the plug-in and the second the account. Keeping them different,
        // 0 and 3, would reveal a mix-up in the journal.
        QCOMPARE(h.manager.Filtering(0, 3, "Subject: hi", 1234), 2);
        QVERIFY(h.manager.OnFilterEvent(0, 3, 5, "Subject: hi", 1234, 2, "UID7"));
        h.manager.EndCheck(0, 3);
        h.manager.broadcastSystemEvent(false);
        h.manager.ConfigPlugin(0, -1, h.manager.pluginsIni());
        h.manager.AboutPlugin(0);
        const QList<QByteArray> j = probe.journal();
        QVERIFY(j.contains("Filtering 3 1234 Subject: hi"));
        QVERIFY(j.contains("OnFilterEvent 3 5 1234 2 UID7 Subject: hi"));
        QVERIFY(j.contains("EndCheck 3"));
        QVERIFY(j.contains("SystemEvent 0"));
        QVERIFY(j.contains("Config -1 " + QFile::encodeName(h.pluginsDir()) + "/Plugins.ini"));
        QVERIFY(j.contains("About"));
    }

    void startupHandsOutAccountsThenBackInterface()
    {
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("p.so")));
        QVERIFY(h.install(QStringLiteral("testing/wrong_version.so"), QStringLiteral("q.so")));
        ExternalServersClass accounts;
        AccountSettings a;
        a.Name = "Work";
        a.Directory = QStringLiteral("/m/work");
        accounts.AddAccount(a);
        PluginActions actions(h.manager);
        // Two modules are found but q.so is refused, so the result counts only the plug-in that
        // loaded.
        QCOMPARE(PluginStartup::start(h.manager, actions, accounts,
                                      QStringLiteral("%ProgramDir%/Plugins")),
                 1);
        Probe probe(h.manager.modulePath(0));
        // The first two entries date from loading and are skipped. The order of the rest matters:
        // a plug-in knows the accounts before it is given the back interface.
        QCOMPARE(probe.journal().mid(2), (QList<QByteArray>{"SetAccounts 1 names dirs Work=/m/work",
                                                            "SetBackInterface 0"}));
        QVERIFY(h.logged("SetBackInterface: plugin is disabled"));
        // Later changes of the list reach the plug-ins.
        PluginStartup::followAccounts(h.manager, accounts);
        a.Name = "Home";
        a.Directory = QStringLiteral("/m/home");
        accounts.AddAccount(a);
        // Adding one account sends the complete list again, so a plug-in can replace what it holds
        // and need not merge changes.
        QCOMPARE(probe.journal().last(),
                 QByteArray("SetAccounts 2 names dirs Work=/m/work Home=/m/home"));
        PluginStartup::onlineChanged(h.manager, h.logs, true);
        QCOMPARE(probe.journal().last(), QByteArray("SystemEvent 1"));
        const QList<QByteArray> connector = h.logs.records(LogKind::Connector);
        QVERIFY(!connector.isEmpty() &&
                connector.last().endsWith("PluginManager: SystemEvent for plugins"));
    }

    void defaultSinksWriteTheLogs()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("Plugins/x")));
        QVERIFY(QFile::copy(PluginHome::built(QStringLiteral("testing/probe.so")),
                            home.path() + QStringLiteral("/Plugins/x/p.so")));
        Logs logs;
        // Here the manager is built directly on Logs, without the PluginHome that collects lines
        // and messages for the other tests, so its standard outputs are what is checked.
        TVPlugin manager(logs, home.path());
        QVERIFY(manager.ScanDirectory(QStringLiteral("%ProgramDir%/Plugins")));
        QCOMPARE(manager.loadAll(), 1);
        // The names handed over here are the source of the "Work: " put before messages about
        // account 0.
        manager.broadcastAccounts(QList<QByteArray>{"Work"}, QList<QString>{QStringLiteral("/w")});
        Probe(manager.modulePath(0)).set("say", 1);
        manager.BeginCheck(0, 0);
        manager.EndCheck(0, -1);
        // Two logs are involved: what plug-ins say goes to the RBL log, and the manager's own
        // trace goes to the PluginManager log.
        const QList<QByteArray> rbl = logs.records(LogKind::RBL);
        const QList<QByteArray> pm = logs.records(LogKind::PluginManager);
        const auto has = [](const QList<QByteArray> &records, const QByteArray &text) {
            return std::any_of(records.begin(), records.end(),
                               [&](const QByteArray &r) { return r.contains(text); });
        };
        QVERIFY(has(rbl, "Plugin: probe stage 0"));
        QVERIFY(has(rbl, "Work: Plugin: begin said"));
        QVERIFY(has(rbl, "Plugin: end said"));
        QVERIFY(has(pm, "BeginCheck: Caption: \"p\""));
    }

    void diagnosticsOff()
    {
        PluginHome h;
        h.manager.setDiagnostics(false);
        QVERIFY(h.manager.ScanDirectory(h.pluginsDir()));
        // Even the scan of an empty directory normally logs its success, so an empty list shows
        // that the switch silences the trace. The scan itself still succeeds.
        QVERIFY(h.lines.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPluginLoading)
#include "tst_pluginloading.moc"
