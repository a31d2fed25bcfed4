// SPDX-License-Identifier: GPL-3.0-or-later
// The main thread and a processing thread on one account's stores at once, as
// a mail check uses them: the main thread files into Processing and redraws the
// Inbox; the processing thread moves every message to the Inbox and the Last box.
#include "AccountStores.h"
#include "MessInfoClass.h"
#include "RecordingPrompt.h"
#include "ServerInfo.h"
#include "StoreRepair.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {
constexpr int kMessages = 400;
constexpr int kSaveLast = 5;

QByteArray text(int i)
{
    return "Subject: m" + QByteArray::number(i) + "\r\n\r\n" + QByteArray(200 + i % 97, 'b') +
           "\r\n.\r\n";
}
// A standard thread (its join is seen by the thread checker, QThread's is
// not) that is told to stop and joined however the test leaves: a failed
// check returns early, and no thread may outlive the stores it uses.
class Worker
{
public:
    Worker(std::atomic<bool> &stop, std::function<void()> work)
        : m_stop(stop), m_thread(std::move(work))
    {
    }
    ~Worker()
    {
        m_stop = true;
        finish();
    }
    // Waits for the work to end by itself.
    void finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> &m_stop;
    std::thread m_thread;
};

// One account's stores in a folder of their own; a repair question would be
// recorded, never shown.
struct AccountRig
{
    AccountRig()
    {
        settings.Directory = dir.path() + QStringLiteral("/acct");
        owner = std::make_unique<ServerInfo>(settings);
        BindAccountStoresWith(*owner, AskRepair);
    }
    QTemporaryDir dir;
    AccountSettings settings;
    RecordingPrompt prompt;
    std::unique_ptr<ServerInfo> owner;
};
} // namespace

class TestStoreThreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainAndProcessingThread()
    {
        AccountRig rig;
        ServerInfo &account = *rig.owner;

        std::atomic<int> moved{0};
        std::atomic<bool> failed{false};
        std::atomic<bool> stop{false};
        Worker worker(stop, [&]() {
            while (moved < kMessages && !stop) {
                if (account.Processing->Count() == 0) {
                    QThread::yieldCurrentThread();
                    continue;
                }
                const QByteArray message = account.Processing->ReadMessage(0);
                if (account.Inbox->AddMessage("X-Moved: 1\r\n" + message) < 0 ||
                    AddToLast(*account.Last, message, kSaveLast) < 0) {
                    failed = true;
                    return;
                }
                // Durable in the Inbox before it leaves Processing.
                account.Inbox->SyncMessages();
                account.Processing->MarkDeleted(0);
                account.Processing->Commit();
                ++moved;
            }
            account.Inbox->Sync();
        });

        for (int i = 0; i < kMessages; ++i) {
            QVERIFY(account.Processing->AddMessage(text(i)) >= 0);
            const int count = account.Inbox->Count();
            for (int p = std::max(0, count - 3); p < count; ++p)
                account.Inbox->GetSummary(p);
        }
        QVERIFY(SyncAccountStores(account));
        worker.finish();
        QVERIFY(!failed);

        QCOMPARE(account.Processing->Count(), 0);
        QCOMPARE(account.Inbox->Count(), kMessages);
        QCOMPARE(account.Last->Count(), kSaveLast);
        for (int i = 0; i < kMessages; ++i) {
            QCOMPARE(account.Inbox->ReadMessage(i), "X-Moved: 1\r\n" + text(i));
            QCOMPARE(account.Inbox->GetSummary(i).Subject, "m" + QByteArray::number(i));
        }
        for (int i = 0; i < kSaveLast; ++i)
            QCOMPARE(account.Last->ReadMessage(i), text(kMessages - kSaveLast + i));

        // A restart finds the same without any repair.
        rig.owner.reset();
        ServerInfo again(rig.settings);
        BindAccountStoresWith(again, AskRepair);
        QVERIFY(rig.prompt.requests.isEmpty());
        QCOMPARE(again.Inbox->Count(), kMessages);
        QCOMPARE(again.Processing->Count(), 0);
        QCOMPARE(again.Last->Count(), kSaveLast);
    }

    // A mail client's session ends with a reload of the Inbox while the
    // processing thread files into it: a message being written at that moment
    // is neither taken for a lost one (no repair question, no second record)
    // nor has its half-written file removed.
    void filingWhileReloading()
    {
        AccountRig rig;
        ServerInfo &account = *rig.owner;

        std::atomic<bool> done{false};
        std::atomic<bool> failed{false};
        std::atomic<bool> stop{false};
        Worker worker(stop, [&]() {
            for (int i = 0; i < kMessages && !stop; ++i) {
                if (account.Inbox->AddMessage(text(i)) < 0)
                    failed = true;
            }
            done = true;
        });
        int reloads = 0;
        while (!done) {
            account.Inbox->LoadAndCheck();
            ++reloads;
            // A reload ends a client's session; back to back they would keep
            // the lock from the filing thread (the lock is not fair).
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.finish();
        QVERIFY(!failed);
        QVERIFY(reloads > 0);
        QVERIFY(rig.prompt.requests.isEmpty());
        QCOMPARE(account.Inbox->Count(), kMessages);
        QSet<QByteArray> ids;
        for (int i = 0; i < kMessages; ++i) {
            ids.insert(account.Inbox->GetUniqueId(i));
            QCOMPARE(account.Inbox->ReadMessage(i), text(i));
        }
        QCOMPARE(ids.size(), kMessages);
        QVERIFY(account.Inbox->Sync());
        rig.owner.reset();
        ServerInfo again(rig.settings);
        BindAccountStoresWith(again, AskRepair);
        QVERIFY(rig.prompt.requests.isEmpty());
        QCOMPARE(again.Inbox->Count(), kMessages);
    }
};

QTEST_GUILESS_MAIN(TestStoreThreads)
#include "tst_storethreads.moc"
