// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a connector session needs from the rest of the program: the socket, the
// account's boxes, the filters and plug-ins, the processing thread, the queue,
// the windows, and the settings, logs, statistics and temporary files. The
// defaults are the normal cases of a program without filters, plug-ins or
// windows, over the shared parts it is given (the engine's settings, Connector
// log and statistics); the runtime and the tests override what they use.
#include "AccountStores.h"
#include "ConnectorStages.h"
#include "ServerInfo.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <memory>

class Logs;
class QFile;
class TokenSource;
struct GlobalSettings;
struct ProcessState;
struct StatisticsCounters;

// The shared parts the connector reads and counts in: the engine's,
// handed down by whoever makes the connector.
struct ConnectorShared
{
    const GlobalSettings &settings; // read where used: a change counts at once
    Logs &logs;                     // the Connector log
    StatisticsCounters &statistics; // the statistics window's counters
    ProcessState &state;            // Online, StartupDone, ActiveConnectorSessions
};

class ConnectorEnvironment
{
public:
    explicit ConnectorEnvironment(const ConnectorShared &shared) : m_shared(shared) {}
    virtual ~ConnectorEnvironment() = default;

    // The connection. close() ends it; the owner then reports disconnected().
    virtual void send(const QByteArray &bytes) = 0;
    virtual void close() = 0;
    // Starts the TLS handshake on the open connection (after "+OK" to STLS);
    // the owner reports encrypted() or an error. False: the connection can't.
    virtual bool startTls() { return false; }

    // Access tokens for an OAuth2 sign-in; none by default.
    virtual TokenSource *tokenSource() { return nullptr; }

    // The account's boxes. Both adds return the new position or -1.
    virtual int addToProcessing(const QString &messageFile) = 0;
    virtual int addToServerBox(const QByteArray &entry) = 0;
    virtual void emptyServerBox() = 0;
    // Makes every message filed so far durable; called before the server is
    // told to delete (QUIT commits deletions).
    virtual bool syncStores() = 0;
    virtual int inboxCount() = 0;
    // Bytes free for the account's boxes; -1 when unknown (no check made).
    virtual qint64 freeSpace() { return -1; }

    // The download filters on a message's header. The account of a message
    // given here is the environment's to fill in.
    virtual FilterAction evaluateFilters(const ServerMessage & /*message*/)
    {
        return FilterAction::None;
    }

    // Plug-ins, in load order.
    virtual int pluginCount() { return 0; }
    virtual QByteArray pluginCaption(int /*plugin*/) { return {}; }
    virtual void pluginBeginCheck(int /*plugin*/) {}
    virtual FilterAction pluginFiltering(int /*plugin*/, const ServerMessage & /*message*/)
    {
        return FilterAction::None;
    }
    // True: the plug-in cancels the decision.
    virtual bool pluginOnFilterEvent(int /*plugin*/, const ServerMessage & /*message*/,
                                     DecisionSource /*source*/, FilterAction /*action*/)
    {
        return false;
    }
    virtual void pluginEndCheck(int /*plugin*/) {}

    // The account's processing thread.
    virtual void startProcessingThread() {}
    virtual bool processingThreadRunning() { return false; }
    virtual void requestProcessingStop() {}
    virtual void setProcessingRunsEndAction() {}

    // The session queue: the account's entry.
    virtual void dequeue() {}
    virtual void setQueueActive(bool /*active*/) {}

    // Runs the external program of the end-of-check action.
    virtual bool startProgram(const QByteArray & /*commandLine*/, const QByteArray & /*parameters*/,
                              MailerWindow /*window*/)
    {
        return false;
    }

    // The account's event list.
    virtual void addEvent(const QByteArray & /*text*/) {}

    // Windows: progress display, grid of a box (Processing or Server), queue
    // display, status refresh.
    virtual void progressChanged() {}
    virtual void boxChanged(MailBox /*box*/) {}
    virtual void queueChanged() {}
    // The check is over and its messages are filed (once per check).
    virtual void checkEnded() {}
    virtual void statusChanged() {}

    // The settings in force; read where they are used, so that a change made
    // during a session counts from then on.
    virtual const GlobalSettings &settings() const;
    // The cumulative counters of the statistics window.
    virtual StatisticsCounters &statistics();
    // One line of the Connector log; a repeat candidate is not written twice
    // in a row.
    virtual void log(QByteArrayView prefix, QByteArrayView line, bool repeatCandidate);
    // A new empty file for a message body in the system's temporary folder,
    // named "QVL" and a unique rest, open for writing and kept when closed;
    // null when none can be made.
    virtual std::unique_ptr<QFile> createTemporaryFile();
    // The moment, for what is kept on the server for days and for the waits a
    // server asks for; tests move it on.
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
    // Sessions connected to their servers now (the status bar counts them).
    virtual void activeSessionsChanged(int by);

private:
    ConnectorShared m_shared;
};
