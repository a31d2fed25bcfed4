// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The processing threads of all accounts, as the connector asks for them: start
// or reuse an account's thread, request its stop, have it run the end-of-check
// action, tell whether one runs. Main thread only. Accounts are named by id;
// a thread stays tied to its account record, whatever its index.
#include "AccountId.h"
#include "MessageProcessor.h"
#include "ProcessingStages.h"

#include <QByteArray>
#include <QObject>
#include <functional>
#include <map>
#include <memory>

class ExternalServersClass;
class ServerInfo;
class ThreadProcessingMessagesClass;

class ProcessingThreads : public QObject
{
    Q_OBJECT
public:
    ProcessingThreads(ExternalServersClass &accounts, const ProcessingShared &shared,
                      QObject *parent = nullptr);
    // Abandons every running thread and waits for it.
    ~ProcessingThreads() override;

    // The four operations the connector asks for (its processing stage).
    void StartForAccount(AccountId account);
    bool HasThread(AccountId account) const;
    void RequestStop(AccountId account);
    void RequestEndAction(AccountId account);

    // The end-of-check action a thread runs last when asked to (the
    // connector's runEndOfCheckAction).
    void setEndOfCheckAction(std::function<void(AccountId account)> action);
    // The RBL and plug-in stages for threads started from now on.
    void setRblLookup(std::shared_ptr<RblLookupInterface> rbl) { m_rbl = std::move(rbl); }
    void setPlugins(std::shared_ptr<PluginCallInterface> plugins)
    {
        m_plugins = std::move(plugins);
    }

    // The account's thread (its ProcessingWorker), or null.
    ThreadProcessingMessagesClass *ProcessingWorker(const ServerInfo &account) const;
    // The account goes away: its thread ends at once (its message stays in
    // Processing) and is waited for. For the account list's release hook.
    void ReleaseAccount(const ServerInfo &account);
    void ReleaseAll();

    int indexOf(const ServerInfo &account) const;
    // Fixed for the object's life: the threads read it too.
    const ProcessingShared &shared() const { return m_shared; }

Q_SIGNALS:
    // A message was filed into the Inbox: the summary line for the main window.
    void messageFiled(AccountId account, const QByteArray &summary);
    // The account's boxes, session status and tree node need a redraw.
    void accountChanged(AccountId account);

private:
    friend class ThreadProcessingMessagesClass;
    // Hand-overs from the threads, run on the main thread.
    void messageDone(ServerInfo &account, const QByteArray &summary);
    // Ends the thread when its stop still stands and Processing is empty, or,
    // after a failed store, whatever Processing holds.
    bool retire(ThreadProcessingMessagesClass &thread, bool afterStoreFailure);
    // How a thread came to its end, for what is told and done after it.
    enum class ThreadEnd
    {
        Finished, // its work done at a stop request: the account's end action runs
        Stopped,  // stopped with work left (a failed store, an end of its own)
        Offline,  // stopped because the connection went: said so in the log
        Abandoned // given up by its owner: nothing is told
    };
    void threadEnded(ThreadProcessingMessagesClass &thread, ThreadEnd how);
    ThreadProcessingMessagesClass *workerAt(AccountId account) const;
    void waitFor(ThreadProcessingMessagesClass *thread);

    ExternalServersClass &m_accounts;
    const ProcessingShared m_shared;
    std::map<AccountId, ThreadProcessingMessagesClass *> m_workers;
    std::function<void(AccountId)> m_endAction;
    std::shared_ptr<RblLookupInterface> m_rbl;
    std::shared_ptr<PluginCallInterface> m_plugins;
};
