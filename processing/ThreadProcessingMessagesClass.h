// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The processing thread of one account: drains the account's Processing box
// into the Inbox while the account has work. Created, reused and told to stop
// by ProcessingThreads on the main thread; every visible change is handed to
// the main thread, and the thread waits for it.
//
// A standard thread rather than a QThread: its start and end (join) are plain
// pthread calls, which the thread checkers see; QThread's own are not.
#include "MessageProcessor.h"

#include <QObject>
#include <QSemaphore>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class ServerInfo;
class ProcessingThreads;

class ThreadProcessingMessagesClass : public QObject
{
    Q_OBJECT
public:
    ThreadProcessingMessagesClass(ServerInfo &account, ProcessingThreads &owner,
                                  std::shared_ptr<RblLookupInterface> rbl,
                                  std::shared_ptr<PluginCallInterface> plugins,
                                  ProcessingSettings settings);
    // Joins the thread.
    ~ThreadProcessingMessagesClass() override;

    void start();
    // True once the thread's work is over (within timeoutMs); join() then
    // returns at once.
    bool waitFinished(int timeoutMs);
    void join();

    ServerInfo &account() const { return m_account; }

    // Set by the main thread only.
    // The settings as they are at a new check's start; used from the next
    // message on.
    void setSettings(const ProcessingSettings &settings);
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
    // A pass: the messages prepared before their commit (one journal flush,
    // one Inbox sync, one Processing rewrite). Bounded so that the first of
    // them reaches the Inbox soon after the thread met it (the user waits for
    // it), that a pass's texts held in memory stay small, and that a crash or
    // a full disk repeats little work. The flushes take a few milliseconds
    // each: a pass of even 64 small messages makes them a small part.
    static constexpr int kPassMessages = 256;
    static constexpr qsizetype kPassBytes = 8 * 1024 * 1024;
    static constexpr int kPassMs = 500;

private:
    void run();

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
    bool pass(MessageProcessor &processor, End &end);
    void handOver(const std::function<void()> &onMainThread);

    ServerInfo &m_account;
    ProcessingThreads &m_owner;
    std::shared_ptr<RblLookupInterface> m_rbl;
    std::shared_ptr<PluginCallInterface> m_plugins;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_runEndAction{false};
    std::atomic<bool> m_abandoned{false};
    QSemaphore m_wake; // cuts the idle wait short on a stop request or abandon
    ProcessingSettings settings() const;

    mutable std::mutex m_settingsMutex;
    ProcessingSettings m_settings;
    std::thread m_thread;
    std::mutex m_doneMutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
};
