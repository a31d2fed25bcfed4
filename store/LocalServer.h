// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local POP3 server: a QTcpServer on LocalPort that accepts connections
// from this machine only and runs one LocalServerSession per connection. All
// of it runs on the main thread; long replies go out in pieces as the socket
// drains, so other connections, timers and windows go on meanwhile.
#include "AccountId.h"
#include "LoginThrottle.h"
#include "MessInfoClass.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class ExternalServersClass;
class Logs;
class LocalServerAccounts;
class LocalServerConnection;
class QHostAddress;
class QTcpServer;
struct GlobalSettings;
struct ProcessState;
struct StatisticsCounters;

// The shared parts the local server reads and counts in: the engine's,
// handed down by whoever starts it.
struct LocalServerShared
{
    const GlobalSettings &settings; // NoLocked, ServerTimeout
    Logs &logs;                     // the Server log
    StatisticsCounters &statistics; // ConnectionsIn
    ProcessState &state;            // ActiveLocalClients
};

class LocalServer : public QObject
{
    Q_OBJECT
public:
    // Up to this many connections are served at once; one more is told so and
    // closed. Tests lower it with setMaxConnections.
    static constexpr int kMaxConnections = 10000;
    // Piece size of a reply handed to the socket while the client lags
    // behind (the kernel holds unsent bytes) ...
    static constexpr qsizetype kPieceSize = 1024;
    // ... and while it keeps up: one read and one write per 64 KiB block.
    static constexpr qsizetype kLargePieceSize = 64 * 1024;
    // Bytes given to one connection before the event loop gets a turn, so
    // that a fast client of a long message does not hold up the others.
    static constexpr qint64 kTurnBudget = 256 * 1024;
    // Feeding stops while the socket holds this much unsent and resumes below
    // half of it: enough to keep loopback busy, small per connection.
    static constexpr qint64 kHighWater = 128 * 1024;
    // Qt's read buffer per socket; beyond it the kernel holds the client back.
    static constexpr qint64 kReadBufferSize = 16 * 1024;

    struct Hooks
    {
        std::function<bool(AccountId)> isQueued; // QUEUE_CLASS::IsQueued
        std::function<void(AccountId)> enqueue;  // QUEUE_CLASS::Enqueue
        RepairDecision repair;                   // an Inbox reloaded after a session
    };

    LocalServer(ExternalServersClass &accounts, const LocalServerShared &shared, Hooks hooks,
                QObject *parent = nullptr);
    ~LocalServer() override;

    // Listens on the loopback addresses only: 127.0.0.1, and ::1 on the same
    // port where the machine has it (else the Server log says so and 127.0.0.1
    // serves alone). Other hosts cannot reach it; the peer-address check in
    // accept() is a second guard. When 127.0.0.1 fails the Server log says why
    // and which setting to change; the program goes on without the server.
    bool Start(int port);
    // Stops listening and ends every session as on a disconnect.
    void Stop();

    bool isListening() const;
    quint16 port() const;
    // Why the last Start failed, as the Server log said it; empty after a start.
    const QByteArray &startError() const { return m_startError; }
    int connectionCount() const { return int(m_connections.size()); }
    void setMaxConnections(int max) { m_maxConnections = max; }
    const LocalServerShared &shared() const { return m_shared; }

Q_SIGNALS:
    void queueChanged();
    void accountChanged(AccountId account);
    // ActiveLocalClients changed: the tray icon follows.
    void clientsChanged();

private:
    friend class LocalServerConnection;
    void logServer(const QByteArray &text);
    void accept(QTcpServer *listener);
    QTcpServer *listen(const QHostAddress &address, quint16 port);
    void finished(LocalServerConnection *connection);
    void enqueue(int index); // the sessions name accounts by their index of now

    ExternalServersClass &m_accounts;
    const LocalServerShared m_shared;
    Hooks m_hooks;
    std::unique_ptr<LocalServerAccounts> m_env;
    LoginThrottle m_throttle;        // shared by all connections, kept across restarts
    QTcpServer *m_server = nullptr;  // 127.0.0.1
    QTcpServer *m_server6 = nullptr; // ::1, when the machine has it
    std::vector<LocalServerConnection *> m_connections;
    int m_maxConnections = kMaxConnections;
    QByteArray m_hostName;
    QByteArray m_startError;
};
