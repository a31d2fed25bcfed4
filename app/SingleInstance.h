// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One running copy per user. The first copy holds a lock file for its whole
// life and listens on a local socket; a second copy hands its command line over
// and ends without touching the settings. Both live in the user's runtime
// folder, so tests with their own XDG_RUNTIME_DIR run side by side.
#include <QByteArrayList>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;

// The running copy's answer to a handed-over command line: the exit code for
// the second copy and a text for it to print (empty: nothing to say).
struct HandOverReply
{
    int exitCode = 0;
    QString message;
};

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HandOverReply(const QByteArrayList &arguments)>;

    enum class HandOver
    {
        NotRunning, // no copy could be reached
        Sent,       // handed over; no answer asked for, or none in time
        Answered
    };

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running copy. Otherwise the arguments
    // were handed to the running copy (when it could be reached).
    bool claim(const QByteArrayList &arguments);
    bool isPrimary() const { return m_primary; }
    // Handles the command lines of later copies; its answer goes back to them.
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Hands the arguments to the running copy without becoming one. With a
    // reply, waits a bounded time for the running copy's answer.
    static HandOver sendToRunning(const QByteArrayList &arguments, HandOverReply *reply = nullptr);

    static QString runtimeDir();
    static QString baseName(); // "Quorvel" plus the user

private:
    void acceptConnections();

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    Handler m_handler;
    bool m_primary = false;
};
