// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProcessingThreads.h"

#include "ExternalServersClass.h"
#include "KeptTexts.h"
#include "Logs.h"
#include "MessInfoClass.h"
#include "ThreadHandOver.h"
#include "ThreadProcessingMessagesClass.h"
#include "Translation.h"

#include <QCoreApplication>
#include <QPointer>

// Keeps at most one processing thread per account, in a map by account id, and starts, stops and
// reaps these threads. Starting an account that already has one refreshes its settings and
// withdraws any stop request. A stop is only a request: the thread ends once retire() agrees, and
// threadEnded() then takes it off the map, releases the mailbox and reports. Releasing an account
// instead abandons its thread and waits for it, serving its hand-overs meanwhile.
ProcessingThreads::ProcessingThreads(ExternalServersClass &accounts, const ProcessingShared &shared,
                                     QObject *parent)
    : QObject(parent), m_accounts(accounts), m_shared(shared)
{
    ThreadHandOver::install();
}

ProcessingThreads::~ProcessingThreads()
{
    ReleaseAll();
    // Threads that ended but are not reaped yet are children; their
    // destructors join them.
}

void ProcessingThreads::setEndOfCheckAction(std::function<void(AccountId)> action)
{
    m_endAction = std::move(action);
}

int ProcessingThreads::indexOf(const ServerInfo &account) const
{
    // Compares addresses, not ids, so nothing is read from the account passed in; -1 means it is
    // no longer in the list.
    for (int i = 0; i < m_accounts.Count(); ++i) {
        if (&m_accounts.At(i) == &account)
            return i;
    }
    return -1;
}

ThreadProcessingMessagesClass *ProcessingThreads::ProcessingWorker(const ServerInfo &account) const
{
    const auto it = m_workers.find(account.Id);
    return it == m_workers.end() ? nullptr : it->second;
}

ThreadProcessingMessagesClass *ProcessingThreads::workerAt(AccountId account) const
{
    const auto it = m_workers.find(account);
    return it == m_workers.end() ? nullptr : it->second;
}

void ProcessingThreads::StartForAccount(AccountId account)
{
    ServerInfo *found = m_accounts.find(account);
    if (!found)
        return;
    // A running thread decides to end only on this thread, after checking
    // that the stop request still stands: clearing it keeps that thread.
    ServerInfo &a = *found;
    if (m_rbl)
        m_rbl->settingsChanged();
    if (ThreadProcessingMessagesClass *t = workerAt(account)) {
        t->setSettings(ProcessingSettings::take(a, m_shared.settings));
        t->setStopRequested(false);
        return;
    }
    auto *t = new ThreadProcessingMessagesClass(a, *this, m_rbl, m_plugins,
                                                ProcessingSettings::take(a, m_shared.settings));
    t->setParent(this);
    // Entered before the start, so that a further call for this account finds this thread instead
    // of making a second one for the same box.
    m_workers[a.Id] = t;
    t->start();
}

bool ProcessingThreads::HasThread(AccountId account) const
{
    return workerAt(account) != nullptr;
}

void ProcessingThreads::RequestStop(AccountId account)
{
    if (ThreadProcessingMessagesClass *t = workerAt(account))
        t->setStopRequested(true);
}

void ProcessingThreads::RequestEndAction(AccountId account)
{
    if (ThreadProcessingMessagesClass *t = workerAt(account))
        t->setRunEndAction();
}

void ProcessingThreads::messageDone(ServerInfo &account, const QByteArray &summary)
{
    if (indexOf(account) < 0)
        return;
    // The summary is empty unless a message was filed; one that was deleted still reports the
    // account as changed.
    if (!summary.isEmpty())
        Q_EMIT messageFiled(account.Id, summary);
    Q_EMIT accountChanged(account.Id);
}

bool ProcessingThreads::retire(ThreadProcessingMessagesClass &thread, bool afterStoreFailure)
{
    if (!thread.stopRequested())
        return false;
    // Messages left in Processing don't hold the thread back here, since the store just failed on
    // them. Ending as Stopped, not Finished, also keeps the end action from running.
    if (afterStoreFailure) {
        threadEnded(thread, ThreadEnd::Stopped);
        return true;
    }
    // Messages still waiting outweigh the stop request: the thread goes on, and the request stands
    // until it asks again.
    if (thread.account().Processing->Count() > 0)
        return false;
    threadEnded(thread, ThreadEnd::Finished);
    return true;
}

void ProcessingThreads::threadEnded(ThreadProcessingMessagesClass &thread, ThreadEnd how)
{
    const bool abandoned = how == ThreadEnd::Abandoned;
    ServerInfo &a = thread.account();
    // Off the map before anything is reported, so that a start made in answer to the signal or the
    // end action below gets a new thread, not this ending one.
    m_workers.erase(a.Id);
    // This runs in the thread's last hand-over: once it is back, the thread
    // returns. Joined and deleted from the event loop, not here.
    QPointer<ThreadProcessingMessagesClass> ended(&thread);
    QMetaObject::invokeMethod(
        this,
        [ended] {
            // Null if the object was deleted before this queued call ran, which prevents a second
            // delete.
            if (ended) {
                ended->join();
                delete ended.data();
            }
        },
        Qt::QueuedConnection);
    if (!abandoned) {
        if (how == ThreadEnd::Offline)
            m_shared.logs.write(LogKind::RBL, TrOther(kProcessingOffline));
        m_shared.logs.write(LogKind::RBL, TrOther("Messages process: stopped"));
    }
    // A session still running keeps the mailbox; it unlocks it at its end.
    if (!a.SessionOpen) {
        a.MailboxLocked = false;
        m_shared.logs.write(LogKind::Connector,
                            '<' + a.Settings.Name + ">:", TrDataModule("Unlocking mailbox"));
    }
    if (indexOf(a) < 0 || abandoned)
        return;
    Q_EMIT accountChanged(a.Id);
    // Only a thread that emptied its box runs the action; one that ended offline or after a failed
    // store does not.
    if (how == ThreadEnd::Finished && thread.runEndAction() && m_endAction)
        m_endAction(a.Id);
}

void ProcessingThreads::waitFor(ThreadProcessingMessagesClass *thread)
{
    // The thread may be waiting for a hand-over to this thread: serve those
    // (and nothing else) while waiting.
    while (!thread->waitFinished(5))
        ThreadHandOver::serve();
    thread->join();
}

void ProcessingThreads::ReleaseAccount(const ServerInfo &account)
{
    ThreadProcessingMessagesClass *t = ProcessingWorker(account);
    if (!t)
        return;
    t->abandon();
    waitFor(t);
    // The wait may have served threadEnded(), which erased the entry already; erasing by id again
    // does nothing.
    m_workers.erase(account.Id);
}

void ProcessingThreads::ReleaseAll()
{
    // Starts from begin() each time because every call erases an entry, which is also what ends
    // the loop.
    while (!m_workers.empty())
        ReleaseAccount(m_workers.begin()->second->account());
}
