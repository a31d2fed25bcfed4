#pragma once
// What a connector session needs from the rest of the program: the socket, the
// account's boxes, the filters and plug-ins, the processing thread, the queue
// and the windows. The defaults are the normal cases of a program without
// filters, plug-ins or windows; the runtime and the tests override what they use.
#include <QByteArray>
#include <QString>

class ConnectorEnvironment
{
public:
    virtual ~ConnectorEnvironment() = default;

    // The connection. close() ends it; the owner then reports disconnected().
    virtual void send(const QByteArray &bytes) = 0;
    virtual void close() = 0;
    // Starts the TLS handshake on the open connection (after "+OK" to STLS);
    // the owner reports encrypted() or an error. False: the connection can't.
    virtual bool startTls() { return false; }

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

    // Filter evaluation: 0 no filter matched, 1 delete from server, 2 leave.
    virtual int evaluateFilters(const QByteArray & /*header*/, qint64 /*size*/) { return 0; }

    // Plug-ins, in load order.
    virtual int pluginCount() { return 0; }
    virtual QByteArray pluginCaption(int /*plugin*/) { return {}; }
    virtual void pluginBeginCheck(int /*plugin*/) {}
    virtual int pluginFiltering(int /*plugin*/, const QByteArray & /*header*/, qint64 /*size*/)
    {
        return 0;
    }
    virtual bool pluginOnFilterEvent(int /*plugin*/, int /*source*/, const QByteArray & /*header*/,
                                     qint64 /*size*/, int /*action*/, const QByteArray & /*uidl*/)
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
                              int /*windowMode*/)
    {
        return false;
    }

    // The account's event list.
    virtual void addEvent(const QByteArray & /*text*/) {}

    // Windows: progress display, grid of box 1 (Processing) or 2 (Server),
    // queue display, status refresh.
    virtual void progressChanged() {}
    virtual void boxChanged(int /*box*/) {}
    virtual void queueChanged() {}
    virtual void statusChanged() {}
};
