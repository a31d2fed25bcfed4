// SPDX-License-Identifier: GPL-3.0-or-later
#include "ThreadProcessingMessagesClass.h"

#include "Logs.h"
#include "MessInfoClass.h"
#include "ProcessState.h"
#include "ProcessingThreads.h"
#include "ServerInfo.h"
#include "ThreadHandOver.h"
#include "Translation.h"

#include <QElapsedTimer>

ThreadProcessingMessagesClass::ThreadProcessingMessagesClass(
    ServerInfo &account, ProcessingThreads &owner, std::shared_ptr<RblLookupInterface> rbl,
    std::shared_ptr<PluginCallInterface> plugins, ProcessingSettings settings)
    : m_account(account), m_owner(owner), m_rbl(std::move(rbl)), m_plugins(std::move(plugins)),
      m_settings(std::move(settings))
{
}

void ThreadProcessingMessagesClass::setSettings(const ProcessingSettings &settings)
{
    std::lock_guard lock(m_settingsMutex);
    m_settings = settings;
}

ProcessingSettings ThreadProcessingMessagesClass::settings() const
{
    std::lock_guard lock(m_settingsMutex);
    return m_settings;
}

ThreadProcessingMessagesClass::~ThreadProcessingMessagesClass()
{
    join();
}

void ThreadProcessingMessagesClass::start()
{
    m_thread = std::thread([this] {
        run();
        std::lock_guard lock(m_doneMutex);
        m_done = true;
        m_doneChanged.notify_all();
    });
}

bool ThreadProcessingMessagesClass::waitFinished(int timeoutMs)
{
    std::unique_lock lock(m_doneMutex);
    return m_doneChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_done; });
}

void ThreadProcessingMessagesClass::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void ThreadProcessingMessagesClass::setStopRequested(bool on)
{
    m_stop = on;
    if (on)
        m_wake.release();
}

void ThreadProcessingMessagesClass::abandon()
{
    m_abandoned = true;
    m_wake.release();
}

bool ThreadProcessingMessagesClass::keepGoing() const
{
    // Only the RBL lookups need the network: without them mail already
    // fetched (from a server on this machine, say) is filed offline too.
    const bool needsNetwork = m_rbl && settings().rblCheck && m_rbl->needsNetwork();
    return (!needsNetwork || m_owner.shared().state.Online) && !m_abandoned;
}

void ThreadProcessingMessagesClass::status(const QByteArray &line) const
{
    // The log is safe from any thread and is done when write() returns.
    m_owner.shared().logs.write(LogKind::RBL, line);
}

void ThreadProcessingMessagesClass::handOver(const std::function<void()> &onMainThread)
{
    ThreadHandOver::runAndWait(onMainThread);
}

void ThreadProcessingMessagesClass::run()
{
    status(TrOther("Messages process: started"));
    End end = End::Normal;
    const ProcessingSettings first = settings();
    if (first.rblCheck && m_rbl) {
        QByteArray discarded; // failure lines of the pre-check name no message
        if (!m_rbl->lookUp(first.accountName, {}, discarded) || !keepGoing())
            end = m_abandoned ? End::Abandoned : End::Offline;
    }
    MessageProcessor::Services s;
    s.rbl = m_rbl;
    s.plugins = m_plugins;
    s.pluginCount = m_plugins ? m_plugins->count() : 0;
    s.keepGoing = [this] { return keepGoing(); };
    s.accountIndex = [this] {
        int index = -1;
        handOver([&] { index = m_owner.indexOf(m_account); });
        return index;
    };
    s.status = [this](const QByteArray &line) { status(line); };
    s.settings = first;
    MessageProcessor processor(m_account, m_owner.shared(), std::move(s));

    int retryMs = kStoreRetryFirstMs;
    while (end == End::Normal) {
        if (m_account.Processing->Count() > 0) {
            if (drain(processor, end)) {
                retryMs = kStoreRetryFirstMs;
                status(TrOther("No messages found, awaiting"));
                continue;
            }
            if (end != End::StoreFailed)
                break;
            // A store that fails (a full disk) is tried again while the
            // session runs; once it is over, the rest waits in Processing for
            // the next check. Decided on the main thread, as below.
            bool ended = false;
            handOver([&] { ended = m_owner.retire(*this, true); });
            if (ended)
                return;
            end = End::Normal;
            m_wake.tryAcquire(1, retryMs);
            retryMs = std::min(retryMs * 2, kStoreRetryLastMs);
            if (m_abandoned)
                end = End::Abandoned;
            continue;
        }
        m_wake.tryAcquire(1, kIdleWaitMs);
        if (m_abandoned) {
            end = End::Abandoned;
            break;
        }
        // Decided on the main thread, where the connector files messages and
        // sets and clears the stop request: a new check that cleared it, or a
        // message filed meanwhile, keeps the thread going.
        bool ended = false;
        if (m_stop)
            handOver([&] { ended = m_owner.retire(*this, false); });
        if (ended)
            return;
    }
    using ThreadEnd = ProcessingThreads::ThreadEnd;
    const ThreadEnd how = end == End::Offline     ? ThreadEnd::Offline
                          : end == End::Abandoned ? ThreadEnd::Abandoned
                                                  : ThreadEnd::Stopped;
    handOver([&] { m_owner.threadEnded(*this, how); });
}

bool ThreadProcessingMessagesClass::drain(MessageProcessor &processor, End &end)
{
    while (m_account.Processing->Count() > 0) {
        if (!pass(processor, end))
            return false;
    }
    processor.batchDone();
    return true;
}

bool ThreadProcessingMessagesClass::pass(MessageProcessor &processor, End &end)
{
    QElapsedTimer started;
    started.start();
    bool stopped = false;
    for (int i = 0; i < kPassMessages; ++i) {
        // Processing only grows meanwhile: the first i are this pass's.
        const int remain = m_account.Processing->Count() - i;
        if (remain <= 0)
            break;
        if (i > 0 && (processor.preparedBytes() >= kPassBytes || started.elapsed() >= kPassMs))
            break;
        status(TrOther("Messages remain: ") + QByteArray::number(remain));
        if (!keepGoing()) {
            stopped = true;
            break;
        }
        processor.setSettings(settings());
        const MessageProcessor::Outcome outcome = processor.prepare(i);
        if (outcome == MessageProcessor::Outcome::Offline) {
            stopped = true;
            break;
        }
        if (outcome == MessageProcessor::Outcome::Empty)
            break;
    }
    // What was prepared is committed even when the thread ends now: going
    // offline stops the lookups, not the filing.
    const MessageProcessor::Committed committed = processor.commitPass();
    if (!committed.done.isEmpty()) {
        handOver([&] {
            for (const MessageProcessor::Done &d : committed.done)
                m_owner.messageDone(m_account, d.summary);
        });
    }
    if (committed.storeFailed) {
        end = End::StoreFailed;
        return false;
    }
    if (stopped) {
        end = m_abandoned ? End::Abandoned : End::Offline;
        return false;
    }
    return true;
}
