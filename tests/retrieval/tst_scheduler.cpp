// SPDX-License-Identifier: GPL-3.0-or-later
// The scheduler tick and the session queue: who is queued, who starts when.
#include "Connector.h"
#include "ConnectorParts.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "QUEUE_CLASS.h"
#include "Scheduler.h"
#include "ServerInfo.h"

#include <QTest>

namespace {

// Drives the scheduler with made-up times: tests set account fields and queue entries, call tick
// with moments counted from the fixed now, and read which accounts were started and in what order.
// No mail session runs; the start hook records the account's index and marks its queue entry
// active, and endSession then plays the end of that session. Accounts come first among the members
// because the queue, connector and scheduler are all built on them, and members are constructed in
// declaration order. Connector and scheduler get the same shared settings, log and state, so a
// test can change these between ticks.
struct Fixture
{
    ExternalServersClass accounts;
    QUEUE_CLASS queue{accounts};
    Connector connector;
    Scheduler scheduler;
    QList<int> started;
    QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(12, 0, 0));

    Fixture(const ConnectorShared &shared, int count, bool period = false,
            QTime interval = QTime(0, 15, 0))
        : connector(accounts, queue, shared), scheduler(accounts, queue, connector, shared)
    {
        // Accounts are named acc0, acc1 and so on, the names that the expected queue and log lines
        // spell out. LastCheck is set to now, so with the default interval a periodic account is
        // first due at 12:15:00.
        for (int i = 0; i < count; ++i) {
            AccountSettings s;
            s.Name = "acc" + QByteArray::number(i);
            s.Period = period;
            s.Interval = interval;
            accounts.AddAccount(s);
            accounts.At(i).LastCheck = now;
        }
        // A started check marks its entry active, as StartCheck does.
        scheduler.setStartCheck([this](AccountId id) {
            // The index is looked up when the check starts, so a recorded number is the account's
            // position at that moment and not a lasting identity.
            started.append(accounts.indexOf(id));
            queue.SetActive(id, true);
            accounts.find(id)->Wait.userAsked = false; // taken by the session, as begin() does
            return true;
        });
    }
    // A complete session leaves the queue, while an incomplete one only loses its active mark and
    // keeps its place. Without a time LastCheck stays as it was, because a default-constructed
    // QDateTime is invalid; a test of a periodic account passes one to start the next interval
    // there.
    void endSession(int a, bool complete, const QDateTime &at = {})
    {
        if (at.isValid())
            accounts.At(a).LastCheck = at;
        if (complete)
            queue.Dequeue(accounts.idOf(a));
        else
            queue.SetActive(accounts.idOf(a), false);
    }
};

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

    // Fresh for each test: the settings, log and state its connector is given.
    std::unique_ptr<LocalConnectorParts> m_parts;

private Q_SLOTS:
    // Qt Test runs this before each test function and each data row, so settings, log records and
    // state do not carry over. Both flags are set here, and a test that wants the scheduler held
    // back clears one itself.
    void init()
    {
        m_parts = std::make_unique<LocalConnectorParts>();
        m_parts->state.StartupDone = true;
        m_parts->state.Online = true;
    }

    // The account is queued and the program online, so the startup flag alone holds the check
    // back. It is cleared after the fixture is built, which means the tick has to look at the live
    // state.
    void nothingBeforeStartup()
    {
        Fixture f(m_parts->shared(), 1);
        m_parts->state.StartupDone = false;
        f.queue.Enqueue(f.accounts.idOf(0));
        f.scheduler.tick(f.now);
        QVERIFY(f.started.isEmpty());
    }

    // With mode 0 only the head of the queue runs, so the first tick starts account 0 alone. With
    // mode 1 the same tick starts both.
    void sequentialAndParallel_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("firstTick");
        QTest::newRow("sequential") << 0 << QList<int>{0};
        QTest::newRow("parallel") << 1 << QList<int>{0, 1};
    }
    void sequentialAndParallel()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, firstTick);
        m_parts->settings.AccountsSessions = mode;
        Fixture f(m_parts->shared(), 2, true);
        f.scheduler.tick(f.now.addSecs(15 * 60)); // both due
        QCOMPARE(f.started, firstTick);
        f.scheduler.tick(f.now.addSecs(15 * 60 + 1));
        QCOMPARE(f.started, firstTick); // nothing new while running
        // Ending at 12:15:01 moves account 0's next check to 12:30:01, so the tick a second later
        // cannot start it again. In the sequential row that tick starts account 1; in the parallel
        // row account 1 is already running and the list stays the same.
        f.endSession(0, true, f.now.addSecs(15 * 60 + 1));
        f.scheduler.tick(f.now.addSecs(15 * 60 + 2));
        QCOMPARE(f.started, (QList<int>{0, 1}));
    }

    // A refused login: the schedule and other automatic causes start no
    // check until the user checks by hand or changes the password.
    void refusedLoginWaitsForTheUser()
    {
        // With a two-second interval and ticks two seconds apart, account 1 is due at each of the
        // 30 ticks. It shows that the schedule itself runs on while the refused account 0 is
        // passed over.
        Fixture f(m_parts->shared(), 2, true, QTime(0, 0, 2));
        f.accounts.At(0).Wait.reason = LoginWait::Reason::Refused;
        for (int i = 1; i <= 30; ++i) {
            f.scheduler.tick(f.now.addSecs(2 * i));
            f.endSession(1, true, f.now.addSecs(2 * i));
        }
        QVERIFY(!f.started.contains(0));
        QCOMPARE(f.started.count(1), 30);
        // Queued by going online: dropped, not started.
        f.queue.Enqueue(f.accounts.idOf(0));
        f.scheduler.tick(f.now.addSecs(100));
        f.endSession(1, true, f.now.addSecs(100));
        QVERIFY(!f.started.contains(0));
        QVERIFY(!f.queue.IsQueued(f.accounts.idOf(0)));
        // By hand: started once, and the wait is over.
        f.scheduler.getMail(f.accounts.idOf(0));
        f.scheduler.tick(f.now.addSecs(102));
        QCOMPARE(f.started.count(0), 1);
        QCOMPARE(int(f.accounts.At(0).Wait.reason), int(LoginWait::Reason::None));
        f.endSession(0, true, f.now.addSecs(102));
        // Refused again; a new password lifts it.
        f.accounts.At(0).Wait.reason = LoginWait::Reason::Refused;
        f.scheduler.tick(f.now.addSecs(200));
        f.endSession(1, true, f.now.addSecs(200));
        QCOMPARE(f.started.count(0), 1);
        // The password goes in through UpdateAccount, on a copy of the settings, since that call
        // is what has to notice the change and lift the wait. Writing to Settings directly would
        // bypass it.
        AccountSettings changed = f.accounts.At(0).Settings;
        changed.Password = "new";
        f.accounts.UpdateAccount(0, changed);
        f.scheduler.tick(f.now.addSecs(204));
        QCOMPARE(f.started.count(0), 2);
    }

    // A busy server's pause holds the schedule off until it ends.
    void serverPauseDelaysThePeriod()
    {
        Fixture f(m_parts->shared(), 1, true, QTime(0, 0, 2));
        LoginWait &w = f.accounts.At(0).Wait;
        w.reason = LoginWait::Reason::Later;
        w.until = f.now.addSecs(60);
        // The ticks run from 2 to 58 seconds, all inside the 60-second pause although the account
        // has been due since the first. The tick at 62 seconds is the first one past the end.
        for (int i = 1; i < 30; ++i)
            f.scheduler.tick(f.now.addSecs(2 * i));
        QVERIFY(f.started.isEmpty());
        f.scheduler.tick(f.now.addSecs(62));
        QCOMPARE(f.started, QList<int>{0});
    }

    void incompleteSessionRestartsAtTheHead()
    {
        // Both accounts wait in the queue. Account 0 keeps the head after its cut session, so the
        // next tick gives {0, 0} and not {0, 1}.
        Fixture f(m_parts->shared(), 2);
        f.queue.Enqueue(f.accounts.idOf(0));
        f.queue.Enqueue(f.accounts.idOf(1));
        f.scheduler.tick(f.now);
        f.endSession(0, false); // cut by a limit: stays, awaiting
        QCOMPARE(f.queue.displayLines({}),
                 (QList<QByteArray>{"acc0 : awaiting", "acc1 : awaiting"}));
        f.scheduler.tick(f.now);
        QCOMPARE(f.started, (QList<int>{0, 0}));
    }

    void zeroIntervalRequeuesAfterEachSession()
    {
        // An interval of zero makes the account due again at the very moment of its last check:
        // the second tick has the same time as the first and still starts a session.
        Fixture f(m_parts->shared(), 1, true, QTime(0, 0, 0));
        f.scheduler.tick(f.now);
        QCOMPARE(f.started.size(), 1);
        f.endSession(0, true);
        f.accounts.At(0).LastCheck = f.now;
        f.scheduler.tick(f.now);
        QCOMPARE(f.started.size(), 2);
    }

    void offlineRestartsThePeriod()
    {
        Fixture f(m_parts->shared(), 1, true);
        m_parts->state.Online = false;
        // An hour is four missed intervals. The offline tick moves LastCheck up to its own time,
        // so they do not pile up into a check at the moment the connection returns.
        const QDateTime later = f.now.addSecs(3600);
        f.scheduler.tick(later);
        QVERIFY(f.started.isEmpty());
        QCOMPARE(f.accounts.At(0).LastCheck, later);
        QVERIFY(!f.scheduler.nextCheckIn(f.accounts.idOf(0), later).has_value());
        m_parts->state.Online = true;
        f.scheduler.tick(later.addSecs(60));
        QVERIFY(f.started.isEmpty()); // one Interval after going online, not at once
        // LastCheck is the offline tick's time, so a minute later 15:00 less 1:00 leaves 14
        // minutes. While offline there is no next check to tell, hence the empty optional above.
        QCOMPARE(f.scheduler.nextCheckIn(f.accounts.idOf(0), later.addSecs(60)), QTime(0, 14, 0));
        f.scheduler.tick(later.addSecs(15 * 60));
        QCOMPARE(f.started, QList<int>{0});
    }

    void lockedMailboxBlocksAndLogsOnce()
    {
        Fixture f(m_parts->shared(), 2);
        f.accounts.At(0).MailboxLocked = true;
        f.queue.Enqueue(f.accounts.idOf(0));
        f.queue.Enqueue(f.accounts.idOf(1));
        for (int i = 0; i < 5; ++i)
            f.scheduler.tick(f.now);
        QVERIFY(f.started.isEmpty()); // sequential: the head blocks the rest
        // Five ticks meet the locked mailbox but only one record may come of them. Each match adds
        // a bool, 0 or 1, and endsWith ignores whatever the record has in front of the text.
        int lines = 0;
        for (const QByteArray &r : m_parts->logs.records(LogKind::Connector))
            lines += r.endsWith("<acc0>: Mailbox is locked out, can't start check");
        QCOMPARE(lines, 1);
        f.accounts.At(0).MailboxLocked = false;
        f.scheduler.tick(f.now);
        QCOMPARE(f.started, QList<int>{0});
    }

    // An account that stopped for want of disk space: not checked while its
    // folder is short, even when due, and queued as soon as there is room,
    // with or without a period.
    void shortOfSpaceWaitsForRoom_data()
    {
        QTest::addColumn<bool>("period");
        QTest::newRow("periodic") << true;
        QTest::newRow("no period") << false;
    }
    void shortOfSpaceWaitsForRoom()
    {
        QFETCH(bool, period);
        Fixture f(m_parts->shared(), 2, period, QTime(0, 0, 2));
        qint64 free = 100;
        // The lambda holds free by reference, so the assignment further down is what the scheduler
        // sees at its next tick.
        f.scheduler.setFreeSpace([&](const ServerInfo &) { return free; });
        f.accounts.At(0).SpaceWanted = 500;
        for (int tick = 1; tick <= 3; ++tick)
            f.scheduler.tick(f.now.addSecs(10 * tick));
        QVERIFY(!f.started.contains(0));
        QCOMPARE(f.started.contains(1), period); // the other account goes on
        // Exactly the wanted 500 is enough room. The test then asks for queued and not for
        // started, because in the periodic row account 1 was started and its session never ended.
        free = 500;
        f.scheduler.tick(f.now.addSecs(40));
        QVERIFY(f.queue.IsQueued(f.accounts.idOf(0)));
        QCOMPARE(f.accounts.At(0).SpaceWanted, 0);
    }

    void getMailCommands()
    {
        // The command for all accounts passes over the one with IgnoreAll, giving 2 entries. Asked
        // for by itself that account is queued after all, at the end, and asking twice adds one
        // entry: 3 in all.
        Fixture f(m_parts->shared(), 3);
        f.accounts.At(1).Settings.IgnoreAll = true;
        f.scheduler.getMailForAll();
        QCOMPARE(f.queue.Count(), 2);
        QVERIFY(!f.queue.IsQueued(f.accounts.idOf(1)));
        f.scheduler.getMail(f.accounts.idOf(1));
        f.scheduler.getMail(f.accounts.idOf(1));
        QCOMPARE(f.queue.Count(), 3);
        QCOMPARE(f.queue.AccountAt(2), f.accounts.idOf(1));
    }

    void queueFollowsAccountsNotIndexes()
    {
        // The queue holds acc2, then acc1, by id. Removing acc0 shifts both indexes down by one
        // and leaves the entries alone; removing acc1 must also take its entry out, which is the
        // release hook's work.
        Fixture f(m_parts->shared(), 3);
        f.accounts.addReleaseHook([&f](ServerInfo &a) { f.queue.forget(a.Id); });
        f.queue.Enqueue(f.accounts.idOf(2));
        f.queue.Enqueue(f.accounts.idOf(1));
        f.accounts.RemoveAccount(0);
        QCOMPARE(f.queue.Count(), 2);
        QCOMPARE(f.accounts.indexOf(f.queue.AccountAt(0)), 1); // acc2 is now index 1
        QCOMPARE(f.accounts.indexOf(f.queue.AccountAt(1)), 0);
        f.accounts.RemoveAccount(0);
        QCOMPARE(f.queue.Count(), 1);
        QCOMPARE(f.accounts.find(f.queue.AccountAt(0))->Settings.Name, QByteArray("acc2"));
        // The id still leads to the right account after two removals: the start line lands in the
        // event list of acc2, which is now at index 0.
        f.queue.SetActive(f.queue.AccountAt(0), true);
        QVERIFY(f.accounts.At(0).EventList.last().endsWith("---==< Start checking >==---"));
    }
};

QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"
