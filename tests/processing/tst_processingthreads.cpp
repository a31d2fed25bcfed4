// SPDX-License-Identifier: GPL-3.0-or-later
// The processing thread through its manager, on real stores: draining, the
// stop request and its reuse by a new check, the end action, going offline in
// the middle of a batch, and an account that goes away while its thread works.
#include "AccountStores.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingParts.h"
#include "ProcessingThreads.h"
#include "ThreadProcessingMessagesClass.h"
#include "WhiteBlackLists.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QByteArray message(int i)
{
    return "From: sender" + QByteArray::number(i) + "@example.org\r\nSubject: m" +
           QByteArray::number(i) + "\r\n\r\nbody " + QByteArray::number(i) + "\r\n.\r\n";
}

// A plug-in that can hold the thread inside a message, or take the machine
// offline while it looks at one.
struct HookPlugin : PluginCallInterface
{
    explicit HookPlugin(ProcessState &state) : state(state) {}
    ProcessState &state; // the processing's
    QSemaphore entered, proceed;
    std::atomic<bool> hold{false};
    std::atomic<int> offlineAt{-1}, seen{0};
    int count() const override { return 1; }
    PluginVerdict processMessage(int, int, const QByteArray &, const QByteArray &) override
    {
        if (++seen == offlineAt)
            state.Online = false;
        if (hold) {
            entered.release();
            proceed.acquire();
        }
        return {};
    }
};

// RBL lookups that find nothing; with zones they need the network.
struct QuietRbl : RblLookupInterface
{
    explicit QuietRbl(const ProcessState &state) : state(state) {}
    const ProcessState &state; // the processing's
    bool zones = true;
    bool lookUp(const QByteArray &, const QByteArray &, QByteArray &, RblMessageClock &) override
    {
        return zones ? state.Online.load() : true;
    }
    bool needsNetwork() const override { return zones; }
};

bool logHas(const Logs &logs, LogKind kind, const QByteArray &tail)
{
    for (const QByteArray &r : logs.records(kind)) {
        if (r.endsWith(tail))
            return true;
    }
    return false;
}

} // namespace

class TestProcessingThreads : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Settings, logs, lists and state of this test's own, made anew for each.
    std::unique_ptr<LocalProcessingParts> m_parts;
    std::unique_ptr<ExternalServersClass> m_accounts;
    std::unique_ptr<ProcessingThreads> m_threads;
    QList<int> m_endActions;

    ServerInfo &account(int i = 0) { return m_accounts->At(i); }

    int addAccount(const QByteArray &name)
    {
        AccountSettings s;
        s.Name = name;
        s.Directory = m_dir.filePath(QString::fromLatin1(name + QByteArray::number(qrand())));
        ExternalServersClass::CreateAccountDirectories(s.Directory);
        return m_accounts->AddAccount(s);
    }
    static int qrand()
    {
        static int n = 0;
        return ++n;
    }

    void fill(int acc, int from, int to)
    {
        for (int i = from; i <= to; ++i)
            QVERIFY(account(acc).Processing->AddMessage(message(i)) >= 0);
    }

    // What the connector does when a check starts.
    void startCheck(int acc)
    {
        account(acc).MailboxLocked = true;
        m_threads->StartForAccount(m_accounts->idOf(acc));
    }

    bool waitEnded(int acc)
    {
        return QTest::qWaitFor([&] { return !m_threads->HasThread(m_accounts->idOf(acc)); }, 30000);
    }

    // The thread hands over to this thread before it calls a plug-in, so
    // wait while serving the event loop.
    static bool entered(HookPlugin &plugin)
    {
        return QTest::qWaitFor([&] { return plugin.entered.tryAcquire(); }, 30000);
    }

    QByteArrayList inboxSubjects(int acc)
    {
        QByteArrayList out;
        for (int i = 0; i < account(acc).Inbox->Count(); ++i)
            out.append(account(acc).Inbox->GetSummary(i).Subject);
        return out;
    }

private Q_SLOTS:
    void init()
    {
        m_parts = std::make_unique<LocalProcessingParts>();
        m_parts->state.Online = true;
        m_accounts = std::make_unique<ExternalServersClass>();
        m_accounts->addRegisterHook(BindAccountStores);
        m_threads = std::make_unique<ProcessingThreads>(*m_accounts, m_parts->shared());
        m_endActions.clear();
        m_threads->setEndOfCheckAction(
            [this](AccountId a) { m_endActions.append(m_accounts->indexOf(a)); });
    }
    void cleanup()
    {
        m_threads.reset();
        m_accounts.reset();
    }

    void drainsStopsUnlocksAndRunsEndAction_data()
    {
        QTest::addColumn<bool>("endAction");
        QTest::newRow("complete check") << true;
        QTest::newRow("no end action") << false;
    }
    void drainsStopsUnlocksAndRunsEndAction()
    {
        QFETCH(bool, endAction);
        addAccount("other");
        const int acc = addAccount("acc");
        QSignalSpy filed(m_threads.get(), &ProcessingThreads::messageFiled);
        fill(acc, 1, 5);
        startCheck(acc);
        QVERIFY(m_threads->HasThread(m_accounts->idOf(acc)));
        QVERIFY(m_threads->ProcessingWorker(account(acc)));
        m_threads->RequestStop(m_accounts->idOf(acc));
        if (endAction)
            m_threads->RequestEndAction(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(inboxSubjects(acc), (QByteArrayList{"m1", "m2", "m3", "m4", "m5"}));
        QCOMPARE(account(acc).Processing->Count(), 0);
        QCOMPARE(account(acc).ProcessedByWorker.load(), 5);
        QVERIFY(!account(acc).MailboxLocked);
        QVERIFY(logHas(m_parts->logs, LogKind::Connector, "<acc>: Unlocking mailbox"));
        QVERIFY(logHas(m_parts->logs, LogKind::RBL, "Messages process: started"));
        QVERIFY(logHas(m_parts->logs, LogKind::RBL, "Messages process: stopped"));
        QVERIFY(logHas(m_parts->logs, LogKind::RBL, "Messages remain: 5"));
        QCOMPARE(m_endActions, endAction ? QList<int>{acc} : QList<int>{});
        QCOMPARE(filed.size(), 5);
        QCOMPARE(filed[0][0].value<AccountId>(), m_accounts->idOf(acc));
        QCOMPARE(filed[0][1].toByteArray(), QByteArray("sender1@example.org -->  : m1"));
        QVERIFY(!account(0).Inbox->Count());
    }

    // The thread follows its account record when indexes change.
    void threadFollowsItsAccountWhenIndexesChange()
    {
        const int a = addAccount("a");
        const int b = addAccount("b");
        auto plugin = std::make_shared<HookPlugin>(m_parts->state);
        plugin->hold = true;
        m_threads->setPlugins(plugin);
        fill(b, 1, 1);
        startCheck(b);
        QVERIFY(entered(*plugin));
        QVERIFY(m_accounts->Reorder({b, a})); // b is index 0 now
        QVERIFY(m_threads->HasThread(m_accounts->idOf(0)));
        QVERIFY(!m_threads->HasThread(m_accounts->idOf(1)));
        m_threads->RequestStop(m_accounts->idOf(0));
        m_threads->RequestEndAction(m_accounts->idOf(0));
        plugin->hold = false;
        plugin->proceed.release();
        QVERIFY(waitEnded(0));
        QCOMPARE(m_endActions, QList<int>{0});
        QCOMPARE(account(0).Settings.Name, QByteArray("b"));
        QCOMPARE(account(0).Inbox->Count(), 1);
    }

    // A new check while the thread still drains after a stop request: the same
    // thread goes on and is not replaced; it does not end while idle.
    void newCheckReusesDrainingThread()
    {
        const int acc = addAccount("acc");
        auto plugin = std::make_shared<HookPlugin>(m_parts->state);
        plugin->hold = true;
        m_threads->setPlugins(plugin);
        fill(acc, 1, 2);
        startCheck(acc);
        QVERIFY(entered(*plugin));
        m_threads->RequestStop(m_accounts->idOf(acc)); // the first session ended
        ThreadProcessingMessagesClass *worker = m_threads->ProcessingWorker(account(acc));
        m_threads->StartForAccount(m_accounts->idOf(acc)); // the next check of the account starts
        QCOMPARE(m_threads->ProcessingWorker(account(acc)), worker);
        QVERIFY(!worker->stopRequested());
        fill(acc, 3, 3);
        plugin->hold = false;
        plugin->proceed.release();
        QVERIFY(QTest::qWaitFor([&] { return account(acc).Inbox->Count() == 3; }, 30000));
        QVERIFY(QTest::qWaitFor(
            [&] { return logHas(m_parts->logs, LogKind::RBL, "No messages found, awaiting"); },
            30000));
        QTest::qWait(3 * ThreadProcessingMessagesClass::kIdleWaitMs);
        QCOMPARE(m_threads->ProcessingWorker(account(acc)), worker); // still serving
        QVERIFY(account(acc).MailboxLocked);
        m_threads->RequestStop(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(inboxSubjects(acc), (QByteArrayList{"m1", "m2", "m3"}));
        QVERIFY(!account(acc).MailboxLocked);
    }

    // A stop request while a message waits in Processing: the thread files it
    // before it ends, whatever the order in which it saw the two.
    void stopDoesNotStrandALateMessage()
    {
        const int acc = addAccount("acc");
        startCheck(acc);
        QVERIFY(QTest::qWaitFor(
            [&] { return logHas(m_parts->logs, LogKind::RBL, "Messages process: started"); },
            30000));
        fill(acc, 1, 1);
        m_threads->RequestStop(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(account(acc).Inbox->Count(), 1);
        QCOMPARE(account(acc).Processing->Count(), 0);
    }

    // Offline in the middle of a batch: the rest stays in Processing, the lock
    // is released without the end action, and the next check finishes the
    // batch; every message is filed exactly once.
    void offlineMidBatchAndResume()
    {
        const int acc = addAccount("acc");
        // The lookups need the network.
        m_parts->settings.RBLCheckEnable = true;
        m_threads->setRblLookup(std::make_shared<QuietRbl>(m_parts->state));
        auto plugin = std::make_shared<HookPlugin>(m_parts->state);
        plugin->offlineAt = 2;
        m_threads->setPlugins(plugin);
        fill(acc, 1, 5);
        startCheck(acc);
        m_threads->RequestStop(m_accounts->idOf(acc));
        m_threads->RequestEndAction(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(inboxSubjects(acc), (QByteArrayList{"m1", "m2"}));
        QCOMPARE(account(acc).Processing->Count(), 3);
        QVERIFY(!account(acc).MailboxLocked);
        QVERIFY(logHas(m_parts->logs, LogKind::RBL, "Messages process: OFFLINE OCCURED!"));
        QVERIFY(m_endActions.isEmpty());

        m_parts->state.Online = true;
        startCheck(acc);
        m_threads->RequestStop(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(inboxSubjects(acc), (QByteArrayList{"m1", "m2", "m3", "m4", "m5"}));
        QCOMPARE(account(acc).Processing->Count(), 0);
    }

    // Offline from the start: mail that needs no lookup (RBL checking off, or
    // no zone enabled) is filed all the same; with lookups to make it waits in
    // Processing for the network.
    void offlineFilesWhatNeedsNoNetwork_data()
    {
        QTest::addColumn<bool>("rblCheck");
        QTest::addColumn<bool>("zones");
        QTest::addColumn<bool>("filed");
        QTest::newRow("RBL checking off") << false << true << true;
        QTest::newRow("no zone enabled") << true << false << true;
        QTest::newRow("zones to ask") << true << true << false;
    }
    void offlineFilesWhatNeedsNoNetwork()
    {
        QFETCH(bool, rblCheck);
        QFETCH(bool, zones);
        QFETCH(bool, filed);
        m_parts->state.Online = false;
        m_parts->settings.RBLCheckEnable = rblCheck;
        auto rbl = std::make_shared<QuietRbl>(m_parts->state);
        rbl->zones = zones;
        m_threads->setRblLookup(rbl);
        const int acc = addAccount("acc");
        // Relayed through an address the lookups would ask about.
        QVERIFY(
            account(acc).Processing->AddMessage(
                "Received: from relay ([192.0.2.7]) by mx\r\nSubject: m1\r\n\r\nbody\r\n.\r\n") >=
            0);
        startCheck(acc);
        m_threads->RequestStop(m_accounts->idOf(acc));
        m_threads->RequestEndAction(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(inboxSubjects(acc), filed ? QByteArrayList{"m1"} : QByteArrayList());
        QCOMPARE(account(acc).Processing->Count(), filed ? 0 : 1);
        QVERIFY(!account(acc).MailboxLocked);
        QCOMPARE(logHas(m_parts->logs, LogKind::RBL, "Messages process: OFFLINE OCCURED!"), !filed);
        QCOMPARE(m_endActions, filed ? QList<int>{acc} : QList<int>());
    }

    // The Inbox cannot take a message (a full disk; here its folder is gone):
    // while the session runs the thread waits and tries again, keeping the
    // mailbox; once the session is over it ends and leaves the rest in
    // Processing for the next check, unlocking the mailbox.
    void failedStoreIsRetriedWhileTheSessionRuns()
    {
        const int acc = addAccount("acc");
        const QString inbox = account(acc).Inbox->Folder();
        const QString away = inbox + QStringLiteral(".away");
        fill(acc, 1, 2);
        QVERIFY(QDir().rename(inbox, away));
        account(acc).SessionOpen = true;
        startCheck(acc);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return logHas(m_parts->logs, LogKind::Connector,
                              "<acc>: Error adding message to base");
            },
            30000));
        QTest::qWait(1500); // long enough for the first tries again
        QVERIFY(m_threads->HasThread(m_accounts->idOf(acc)));
        QVERIFY(account(acc).MailboxLocked);
        QCOMPARE(account(acc).Processing->Count(), 2);
        QVERIFY(QDir().rename(away, inbox));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return account(acc).Inbox->Count() == 2 && account(acc).Processing->Count() == 0;
            },
            30000));

        fill(acc, 3, 3);
        QVERIFY(QDir().rename(inbox, away));
        QTest::qWait(500);
        account(acc).SessionOpen = false; // the session ends as the connector ends it
        m_threads->RequestStop(m_accounts->idOf(acc));
        m_threads->RequestEndAction(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QVERIFY(!account(acc).MailboxLocked);
        QCOMPARE(account(acc).Processing->Count(), 1);
        QVERIFY(m_endActions.isEmpty());
        QVERIFY(QDir().rename(away, inbox));
        startCheck(acc);
        m_threads->RequestStop(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(inboxSubjects(acc), (QByteArrayList{"m1", "m2", "m3"}));
    }

    // The processing ends early (offline) while the session still runs: the
    // mailbox stays locked until the session is over.
    void lockOutlivesAThreadThatEndsDuringTheSession()
    {
        const int acc = addAccount("acc");
        // The lookups need the network.
        m_parts->settings.RBLCheckEnable = true;
        m_threads->setRblLookup(std::make_shared<QuietRbl>(m_parts->state));
        auto plugin = std::make_shared<HookPlugin>(m_parts->state);
        plugin->offlineAt = 1;
        m_threads->setPlugins(plugin);
        fill(acc, 1, 2);
        account(acc).SessionOpen = true;
        startCheck(acc);
        QVERIFY(waitEnded(acc));
        QVERIFY(account(acc).MailboxLocked);
        QVERIFY(!logHas(m_parts->logs, LogKind::Connector, "<acc>: Unlocking mailbox"));
    }

    // The windows change an account and the settings while its thread works:
    // the thread goes on with the copy it was given at the check's start (the
    // thread checker build runs this for races), and the next check uses the
    // new ones.
    void settingsChangedWhileTheThreadWorks()
    {
        const int acc = addAccount("acc");
        fill(acc, 1, 40);
        startCheck(acc);
        for (int i = 0; i < 200 && account(acc).Processing->Count() > 0; ++i) {
            AccountSettings s = account(acc).Settings;
            s.Name = "acc" + QByteArray::number(i);
            m_accounts->UpdateAccount(acc, s);
            m_parts->settings.XSizeHeaders = i % 2 == 0;
            m_parts->settings.XSizeMessage = true;
            QTest::qWait(1);
        }
        m_threads->RequestStop(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QCOMPARE(account(acc).Inbox->Count(), 40);
        // Every message of this check was processed with the settings as they
        // were when it started: no size line.
        for (int i = 0; i < 40; ++i)
            QVERIFY(!account(acc).Inbox->ReadTop(i, 0, true).contains("X-Size-Message: "));

        m_parts->settings.XSizeHeaders = true;
        fill(acc, 41, 41);
        startCheck(acc);
        m_threads->RequestStop(m_accounts->idOf(acc));
        QVERIFY(waitEnded(acc));
        QVERIFY(account(acc).Inbox->ReadTop(40, 0, true).contains("X-Size-Message: "));
    }

    void accountRemovedWhileItsThreadWorks()
    {
        const int acc = addAccount("acc");
        m_accounts->addReleaseHook([this](ServerInfo &a) { m_threads->ReleaseAccount(a); });
        auto plugin = std::make_shared<HookPlugin>(m_parts->state);
        plugin->hold = true;
        m_threads->setPlugins(plugin);
        fill(acc, 1, 3);
        startCheck(acc);
        QVERIFY(entered(*plugin));
        plugin->hold = false;
        plugin->proceed.release();
        m_accounts->RemoveAccount(acc);
        QCOMPARE(m_accounts->Count(), 0);
        QVERIFY(m_endActions.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProcessingThreads)
#include "tst_processingthreads.moc"
