// SPDX-License-Identifier: GPL-3.0-or-later
// A plug-in that throws or faults is logged with the entry point's name, the
// call gives its neutral result and the next plug-in is still called.
#include "PluginGuard.h"
#include "PluginTestUtil.h"

#include <QLibrary>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>

using Call = std::function<bool(TVPlugin &, int index)>; // true: neutral result

// Runs modules built to fail through the manager's calls, and exercises PluginGuard directly. The
// tests that use modules install the failing one at index 0 and a recording probe at index 1, then
// compare the neutral result, the manager's log lines and the probe's journal, which shows whether
// the next plug-in was still reached. One test starts this executable again as a child process;
// main() sees an environment variable and sends that copy to faultUnguarded() instead of the
// tests.
class TestPluginGuard : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row names the failing module, the log line it must cause, the entry the probe must
    // journal and the call to make. The test takes the operation name from the part of the line
    // before the colon, so every row has to keep that form.
    void failingPluginIsContained_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("probeSaw");
        QTest::addColumn<Call>("call");
        // The index is a parameter because the same call goes first to the failing module and then
        // to the probe, and both must return true. The probe passes as its filtering answer is
        // left at 0 here.
        const Call filtering = [](TVPlugin &m, int i) {
            return m.Filtering(i, 0, "Subject: a", 5) == 0;
        };
        // Neutral means that nothing is asked of the caller: neither flag is set and no
        // replacement text is handed back.
        const Call process = [](TVPlugin &m, int i) {
            const PluginVerdict v = m.ProcessMessage(i, 0, "Subject: a\r\n\r\nbody", "X-A: 1");
            return !v.changed && !v.deleted && v.text.isEmpty();
        };
        // BeginCheck returns nothing, so true only says that control came back. The log line and
        // the probe's journal carry the proof for this call, as for the other void ones below.
        const Call begin = [](TVPlugin &m, int i) {
            m.BeginCheck(i, 0);
            return true;
        };
        const Call end = [](TVPlugin &m, int i) {
            m.EndCheck(i, 0);
            return true;
        };
        // The count of 1 has to match the length of both arrays; the probe journals the pair as
        // a=/a.
        const Call accounts = [](TVPlugin &m, int i) {
            const char *names[] = {"a"};
            const char *dirs[] = {"/a"};
            m.SetAccounts(i, 1, names, dirs);
            return true;
        };
        const Call event = [](TVPlugin &m, int i) {
            return !m.OnFilterEvent(i, 0, 0, "Subject: a", 5, 1, "U1");
        };
        const Call system = [](TVPlugin &m, int i) {
            m.SystemEvent(i, true);
            return true;
        };
        const QString thrower = QStringLiteral("testing/thrower.so");
        const QString crasher = QStringLiteral("testing/crasher.so");
        QTest::newRow("throw in _Filtering")
            << thrower << QByteArray("Filtering: exeption in \"_Filtering\"")
            << QByteArray("Filtering 0 5 Subject: a") << filtering;
        QTest::newRow("throw in _ProcessMessage")
            << thrower << QByteArray("ProcessMessage: exeption in \"_ProcessMessage\"")
            << QByteArray("ProcessMessage 0 [X-A: 1]") << process;
        QTest::newRow("throw in _OnFilterEvent")
            << thrower << QByteArray("OnFilterEvent: exeption in \"_OnFilterEvent\"")
            << QByteArray("OnFilterEvent 0 0 5 1 U1 Subject: a") << event;
        // An int is not a std::exception, so this row needs a guard that catches any thrown type.
        QTest::newRow("throw int in _SystemEvent")
            << thrower << QByteArray("SystemEvent: exeption in \"_SystemEvent\"")
            << QByteArray("SystemEvent 1") << system;
        // Each fault needs a row of its own: the test function builds a fresh PluginHome per row,
        // and a module that has faulted once is not called again by its manager.
        QTest::newRow("SIGSEGV in _Filtering")
            << crasher << QByteArray("Filtering: exeption in \"_Filtering\"")
            << QByteArray("Filtering 0 5 Subject: a") << filtering;
        QTest::newRow("SIGSEGV in _ProcessMessage")
            << crasher << QByteArray("ProcessMessage: exeption in \"_ProcessMessage\"")
            << QByteArray("ProcessMessage 0 [X-A: 1]") << process;
        QTest::newRow("SIGSEGV in _SetAccounts")
            << crasher << QByteArray("SetAccounts: exeption in \"_SetAccounts\"")
            << QByteArray("SetAccounts 1 names dirs a=/a") << accounts;
        QTest::newRow("SIGFPE in _BeginCheck")
            << crasher << QByteArray("BeginCheck: exeption in \"_BeginCheck\"")
            << QByteArray("BeginCheck 0") << begin;
        QTest::newRow("SIGILL in _EndCheck")
            << crasher << QByteArray("EndCheck: exeption in \"_EndCheck\"")
            << QByteArray("EndCheck 0") << end;
    }
    void failingPluginIsContained()
    {
        QFETCH(QString, module);
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, probeSaw);
        QFETCH(Call, call);
        PluginHome h;
        // Modules are indexed in path order, so the leading digits put the failing module at 0 and
        // the probe at 1.
        QVERIFY(h.install(module, QStringLiteral("0bad.so")));
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("1probe.so")));
        QVERIFY(h.scanAndLoad());
        // The failing module must have loaded properly. A disabled plug-in gives neutral results
        // too, and the checks below would then say nothing about the guard.
        QVERIFY(h.manager.isInitialised(0));
        Probe probe(h.manager.modulePath(1));
        // Twice: the guard must still hold after it caught the first failure.
        // A plug-in that threw is called again; one that faulted is not, since
        // its memory may be in any state.
        const bool faults = module.contains(QStringLiteral("crasher"));
        // For "Filtering: exeption in ..." this gives "Filtering", so a crasher's second round is
        // expected to log "Filtering: plugin is disabled".
        const QByteArray operation = line.left(line.indexOf(':'));
        for (int round = 0; round < 2; ++round) {
            // Each round is judged by its own lines. Without this the failure logged in round 0
            // would still be found in round 1, where a faulted module must not log it.
            h.lines.clear();
            QVERIFY(call(h.manager, 0));
            if (round == 1 && faults) {
                QVERIFY(!h.logged(line));
                QVERIFY(h.logged(operation + ": plugin is disabled"));
            } else {
                QVERIFY2(h.logged(line), line.constData());
            }
            const bool notedFault =
                std::any_of(h.lines.begin(), h.lines.end(), [](const QByteArray &l) {
                    return l.contains("; it is not called again in this run");
                });
            // The notice belongs to the first fault alone: a thrower never gets it, and a crasher
            // does not get it again in round 1.
            QCOMPARE(notedFault, faults && round == 0);
            QVERIFY(call(h.manager, 1));
        }
        // One entry per round: the probe was reached after the failure itself and also after the
        // disabled call.
        QCOMPARE(probe.journal().count(probeSaw), 2);
    }

    // A plug-in that overflows its thread's stack: the fault handler runs on
    // a stack of its own, the call gives its neutral result, the plug-in is
    // not called again and the others go on; on the main thread and on a
    // worker thread (the processing thread's case).
    void stackOverflowIsContained_data()
    {
        QTest::addColumn<bool>("worker");
        QTest::newRow("main thread") << false;
        QTest::newRow("worker thread") << true;
    }
    void stackOverflowIsContained()
    {
        QFETCH(bool, worker);
        PluginHome h;
        QVERIFY(h.install(QStringLiteral("testing/recurser.so"), QStringLiteral("0deep.so")));
        QVERIFY(h.install(QStringLiteral("testing/probe.so"), QStringLiteral("1probe.so")));
        QVERIFY(h.scanAndLoad());
        QVERIFY(h.manager.isInitialised(0));
        Probe probe(h.manager.modulePath(1));
        // The calls only collect their results, and the checks come after them on the test's own
        // thread. A failing check macro inside the lambda would return from the lambda, not from
        // the test.
        QList<int> results;
        const auto calls = [&] {
            for (int round = 0; round < 2; ++round) {
                results.append(h.manager.Filtering(0, 0, "Subject: a", 5));
                results.append(h.manager.Filtering(1, 0, "Subject: a", 5));
            }
        };
        if (worker) {
            // QThread::create leaves the thread to its caller, hence the unique_ptr. The wait also
            // makes the list safe to read afterwards, since the worker has finished writing to it.
            std::unique_ptr<QThread> t(QThread::create(calls));
            t->start();
            QVERIFY(t->wait(60000));
        } else {
            calls();
        }
        // The order is failing module, probe, failing module, probe. The probe's answer is 0 as
        // well, so its journal is checked separately below.
        QCOMPARE(results, (QList<int>{0, 0, 0, 0}));
        // Two calls went to the failing module, but only the first entered it; the second shows up
        // as the disabled line counted below.
        QCOMPARE(h.lines.count("Filtering: exeption in \"_Filtering\""), 1);
        QVERIFY(std::any_of(h.lines.begin(), h.lines.end(), [](const QByteArray &l) {
            return l.contains("faulted with SIGSEGV in \"_Filtering\"; it is not called again");
        }));
        QCOMPARE(h.lines.count("Filtering: plugin is disabled"), 1);
        QCOMPARE(probe.journal().count("Filtering 0 5 Subject: a"), 2);
    }

    void guardReportsWhatItCaught_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("what");
        QTest::newRow("SIGSEGV") << int(SIGSEGV) << QByteArray("SIGSEGV");
        QTest::newRow("SIGBUS") << int(SIGBUS) << QByteArray("SIGBUS");
        QTest::newRow("SIGFPE") << int(SIGFPE) << QByteArray("SIGFPE");
        QTest::newRow("SIGILL") << int(SIGILL) << QByteArray("SIGILL");
    }
    void guardReportsWhatItCaught()
    {
        QFETCH(int, signal);
        QFETCH(QByteArray, what);
        const char *caught = nullptr;
        // raise() delivers the signal to the calling thread before it returns, so the fault
        // happens inside the guarded lambda. The call must then return false and name the signal
        // through the pointer.
        QVERIFY(!PluginGuard::call([&] { raise(signal); }, &caught));
        QCOMPARE(QByteArray(caught), what);
        bool ran = false;
        // A caught signal must leave the guard usable: the next call runs its function to the end
        // and returns true.
        QVERIFY(PluginGuard::call([&] { ran = true; }, &caught));
        QVERIFY(ran);
    }

    void faultOutsideAGuardIsNotSwallowed()
    {
        // A child copy of this test faults outside any guarded call after the
        // guard is installed: it must die as it would without us.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QV_GUARD_CHILD"), QStringLiteral("1"));
        // Under AddressSanitizer the fault goes to the default action, so the
        // child dies of the signal as a plain build does.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("handle_segv=0:detect_leaks=0"));
        env.insert(QStringLiteral("TSAN_OPTIONS"), QStringLiteral("handle_segv=0"));
        child.setProcessEnvironment(env);
        // The child gets no arguments; the variable set above is all that tells main() to take the
        // other path.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        // Without the module the child would end normally with code 3. Checking for this first
        // names the real cause instead of a puzzling missing crash.
        QVERIFY2(!out.contains("module did not load"), out.constData());
        QVERIFY(!out.contains("survived"));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

    void nestedGuardsUnwindToTheInnermost()
    {
        bool innerFailed = false;
        bool outerGoesOn = false;
        QVERIFY(PluginGuard::call([&] {
            innerFailed = !PluginGuard::call([] { raise(SIGSEGV); });
            // Reached only if the inner fault returns control to the inner call. Had it unwound to
            // the outer guard, this line would be skipped and the outer call would report failure.
            outerGoesOn = true;
        }));
        QVERIFY(innerFailed);
        QVERIFY(outerGoesOn);
    }
};

// The child of faultOutsideAGuardIsNotSwallowed: a real null dereference in
// the crasher module, called without the guard.
static int faultUnguarded()
{
    // The handlers go in before the fault, because the test is about what they do with a signal
    // raised while no guarded call is active.
    PluginGuard::install();
    QLibrary crasher(PluginHome::built(QStringLiteral("testing/crasher.so")));
    auto filtering = reinterpret_cast<qv_Filtering>(crasher.resolve("_Filtering"));
    if (!filtering) {
        std::puts("module did not load");
        return 3;
    }
    const char *message = nullptr;
    filtering(0, "", 0, &message);
    std::puts("survived");
    return 0;
}

int main(int argc, char **argv)
{
    // Decided before Qt Test starts. Otherwise the child would run the whole suite, start further
    // children, and have Qt Test's own signal handlers in place when it faults.
    if (qEnvironmentVariableIsSet("QV_GUARD_CHILD"))
        return faultUnguarded();
    QCoreApplication app(argc, argv);
    TestPluginGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pluginguard.moc"
