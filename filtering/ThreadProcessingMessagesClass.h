#pragma once
// The processing thread of one account: drains the account's Processing box
// into the Inbox while the account has work. Created, reused and told to stop
// by ProcessingThreads on the main thread; every visible change is handed to
// the main thread, and the thread waits for it.
#include "MessageProcessor.h"

#include <QSemaphore>
#include <QThread>
#include <algorithm>
#include <atomic>

class ServerInfo;
class ProcessingThreads;

class ThreadProcessingMessagesClass : public QThread
{
    Q_OBJECT
public:
    ThreadProcessingMessagesClass(ServerInfo &account, ProcessingThreads &owner,
                                  std::shared_ptr<RblLookupInterface> rbl,
                                  std::shared_ptr<PluginCallInterface> plugins);
    ~ThreadProcessingMessagesClass() override;

    ServerInfo &account() const { return m_account; }

    // Set by the main thread only.
    void setStopRequested(bool on);
    bool stopRequested() const { return m_stop; }
    void setRunEndAction() { m_runEndAction = true; }
    bool runEndAction() const { return m_runEndAction; }
    // The account goes away: end at once, as when offline, without its texts.
    void abandon();

    // Polling interval while Processing is empty.
    static constexpr int kIdleWaitMs = 100;
    // Waits before a failed store is tried again: short at first (a passing
    // hiccup), then no busier than a check that finds the disk still full.
    static constexpr int kStoreRetryFirstMs = 500;
    static constexpr int kStoreRetryLastMs = 30000;

protected:
    void run() override;

private:
    enum class End
    {
        Normal,
        Offline,
        StoreFailed,
        Abandoned,
    };
    bool keepGoing() const;
    void status(const QByteArray &line) const;
    bool drain(MessageProcessor &processor, End &end);
    void handOver(const std::function<void()> &onMainThread);

    ServerInfo &m_account;
    ProcessingThreads &m_owner;
    std::shared_ptr<RblLookupInterface> m_rbl;
    std::shared_ptr<PluginCallInterface> m_plugins;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_runEndAction{false};
    std::atomic<bool> m_abandoned{false};
    QSemaphore m_wake; // cuts the idle wait short on a stop request or abandon
};
