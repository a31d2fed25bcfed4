// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalServer.h"

#include "Charset.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "LocalServerAccounts.h"
#include "LocalServerConnection.h"
#include "LocalServerSession.h"
#include "Logs.h"
#include "ProcessState.h"
#include "Translation.h"

#include <QDateTime>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// After the process ran out of descriptors, accepting is tried again after this.
constexpr int kAcceptRetryMs = 1000;

// Where LocalPort is set, in the words the windows show (mnemonics dropped):
// Mail > Configuration > Server > Local Port, joined by the Windows-1251 "›".
QByteArray localPortSetting()
{
    QByteArray path;
    const std::pair<const char *, const char *> steps[] = {{"FormMain", "&Mail"},
                                                           {"FormMain", "&Configuration"},
                                                           {"FormConfig", "Server"},
                                                           {"FormConfig", "Local Port"}};
    for (const auto &[area, text] : steps) {
        QByteArray caption = TrBytes(area, text);
        // A doubled ampersand stands for a literal one, so it is parked as \x01 while the single
        // mnemonic marks are dropped: "A && &B" becomes "A & B".
        caption.replace("&&", "\x01").replace("&", "").replace("\x01", "&");
        path += (path.isEmpty() ? "" : " \x9B ") + caption;
    }
    return path;
}

} // namespace

// Start opens the loopback listeners, accept turns each admitted socket into a
// LocalServerConnection, and finished takes that connection off the books again. Requests to check
// an account come back through enqueue.
LocalServer::LocalServer(ExternalServersClass &accounts, const LocalServerShared &shared,
                         Hooks hooks, QObject *parent)
    : QObject(parent), m_accounts(accounts), m_shared(shared), m_hooks(std::move(hooks)),
      m_hostName(Charset::toWin1251(QHostInfo::localHostName()))
{
    // Built in the body, once m_shared and m_hooks are set, as it draws on both. The first two
    // callbacks receive an index into the account list and pass on the account's id instead.
    m_env = std::make_unique<LocalServerAccounts>(
        accounts, m_shared,
        LocalServerAccounts::Notify{
            [this](int account) { enqueue(account); },
            [this](int account) { Q_EMIT accountChanged(m_accounts.idOf(account)); },
            m_hooks.repair});
}

void LocalServer::logServer(const QByteArray &text)
{
    m_shared.logs.write(LogKind::Server, text);
}

LocalServer::~LocalServer()
{
    // Connections were given references to this object and its members, so they are aborted while
    // those still exist.
    Stop();
}

// Gives back an object even when listening fails, so callers must test isListening() and not the
// pointer. A failed listener has no signals connected.
QTcpServer *LocalServer::listen(const QHostAddress &address, quint16 port)
{
    auto *listener = new QTcpServer(this);
    if (!listener->listen(address, port))
        return listener; // the caller reads the error and deletes it
    connect(listener, &QTcpServer::newConnection, this, [this, listener] { accept(listener); });
    connect(listener, &QTcpServer::acceptError, this,
            [this, listener](QAbstractSocket::SocketError) {
                // Typically out of file descriptors: say so and keep listening.
                logServer(TrDataModule("Can't accept a connection: ") +
                          Charset::toWin1251(listener->errorString()));
                // The waiting connection stays pending after the error, so without a pause the
                // same error would be raised again at once.
                listener->pauseAccepting();
                // With the listener as the timer's context, the retry is dropped if the listener
                // is destroyed within that second.
                QTimer::singleShot(kAcceptRetryMs, listener,
                                   [listener] { listener->resumeAccepting(); });
            });
    return listener;
}

bool LocalServer::Start(int port)
{
    // A restart closes the old listeners and aborts the open clients first, even if the new port
    // then turns out to be unusable.
    Stop();
    m_startError.clear();
    const QByteArray portText = QByteArray::number(port);
    // Checked before the cast to quint16 below, which would turn 65537 into port 1. Port 0 would
    // let the system pick a port.
    if (port < 1 || port > 65535) {
        m_startError = FillPlaceholders(
            TrDataModule("Can't start the local server: port %1 is not between 1 and 65535; "
                         "change LocalPort (%2)"),
            {portText, localPortSetting()});
        logServer(m_startError);
        return false;
    }
    m_server = listen(QHostAddress(QHostAddress::LocalHost), quint16(port));
    if (!m_server->isListening()) {
        QByteArray why = Charset::toWin1251(m_server->errorString());
        // The hint about privileges is added only when access was denied on a low port; a port
        // already in use gives just the socket's own error.
        if (port < 1024 && m_server->serverError() == QAbstractSocket::SocketAccessError)
            why += TrDataModule(
                " (ports below 1024 need root or the CAP_NET_BIND_SERVICE capability)");
        m_startError = FillPlaceholders(
            TrDataModule("Can't start the local server on port %1: %2; change LocalPort "
                         "(%3) and restart"),
            {portText, why, localPortSetting()});
        logServer(m_startError);
        delete m_server;
        m_server = nullptr;
        return false;
    }
    const QByteArray actual = QByteArray::number(m_server->serverPort());
    // Takes the port the IPv4 listener really got, so both loopback addresses answer on the same
    // number. Failure here is logged but does not make Start fail.
    m_server6 = listen(QHostAddress(QHostAddress::LocalHostIPv6), m_server->serverPort());
    if (!m_server6->isListening()) {
        // No IPv6 loopback on this machine (or the port is taken there):
        // clients reach the server on 127.0.0.1.
        logServer("Can't listen on ::1, port " + actual + ": " +
                  Charset::toWin1251(m_server6->errorString()) + "; serving 127.0.0.1 only");
        delete m_server6;
        m_server6 = nullptr;
    }
    logServer(TrBytes("DataModule", "Listening: ") + m_hostName + ", port " + actual);
    m_shared.logs.write(LogKind::Server, TrBytes("FormMain", "Server:"),
                        TrBytes("FormMain", "Local server is active on port ") + actual);
    return true;
}

void LocalServer::Stop()
{
    // Going through the addresses of the members lets the loop clear them too, so a second Stop
    // finds nothing to close. deleteLater keeps a listener alive until any signal of its own has
    // been dealt with.
    for (QTcpServer **listener : {&m_server, &m_server6}) {
        if (*listener) {
            (*listener)->close();
            (*listener)->deleteLater();
            *listener = nullptr;
        }
    }
    // Iterates over a copy, because aborting a connection can lead to finished(), which erases
    // from m_connections and would invalidate the loop.
    const std::vector<LocalServerConnection *> open = m_connections;
    for (LocalServerConnection *c : open)
        c->abort();
}

bool LocalServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 LocalServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void LocalServer::accept(QTcpServer *listener)
{
    // One newConnection signal may stand for several waiting clients, so the queue is drained.
    while (listener->hasPendingConnections()) {
        QTcpSocket *socket = listener->nextPendingConnection();
        const QHostAddress peer = socket->peerAddress();
        const QHostAddress local = socket->localAddress();
        const bool isLocal = peer.isEqual(local, QHostAddress::ConvertV4MappedToIPv4);
        // No name look-up: a local peer is this host, another is named by address.
        const QByteArray peerHost = isLocal ? m_hostName : peer.toString().toLatin1();
        const QByteArray peerText =
            peerHost + " (" + peer.toString().toLatin1() + "), port " +
            QByteArray::number(socket->peerPort()) + " to local: " + m_hostName + " (" +
            local.toString().toLatin1() + "), port " + QByteArray::number(socket->localPort());
        logServer(TrBytes("DataModule", "Connect from ") + peerText);
        // Counted before the checks, so refused clients are included.
        ++m_shared.statistics.ConnectionsIn;
        if (!isLocal) {
            logServer(TrBytes("DataModule", "Not local, rejecting"));
            LocalServerConnection::refuse(socket, m_shared.logs, peerText,
                                          "Sorry, you are not allowed to connect\r\n");
            continue;
        }
        // With a limit of 10, a client arriving at a count of 9 is let in and one arriving at 10
        // is refused. Refused sockets go to refuse() and enter neither m_connections nor
        // ActiveLocalClients.
        if (connectionCount() >= m_maxConnections) {
            logServer(TrDataModule("Too many connections, rejecting"));
            LocalServerConnection::refuse(socket, m_shared.logs, peerText,
                                          "-ERR Too many connections, try again later\r\n");
            continue;
        }
        logServer(TrBytes("DataModule", "Accept connect: ") + peerText);
        // Raised once per admitted client and lowered again in finished(), so a new way out
        // between here and the push_back would leave the count too high.
        ++m_shared.state.ActiveLocalClients;
        // The random part runs from 0 to 65534, as bounded() excludes its upper limit.
        const QByteArray stamp =
            LocalServerSession::makeStamp(int(QRandomGenerator::global()->bounded(65535)),
                                          QDateTime::currentDateTime(), m_hostName);
        m_connections.push_back(
            new LocalServerConnection(*this, socket, *m_env, m_throttle, stamp, peerText));
        Q_EMIT clientsChanged();
    }
}

void LocalServer::finished(LocalServerConnection *connection)
{
    // To be called once per connection: a repeated call would erase nothing but still lower the
    // client count.
    std::erase(m_connections, connection);
    std::atomic<int> &clients = m_shared.state.ActiveLocalClients;
    int n = clients.load();
    // Lowers the count by one but not below zero, which a plain decrement could do. A failed
    // exchange reloads n, so the test against zero is repeated on the current value.
    while (n > 0 && !clients.compare_exchange_weak(n, n - 1)) {
    }
    // Deletion is deferred because the call may come from the connection's own code.
    connection->deleteLater();
    Q_EMIT clientsChanged();
}

void LocalServer::enqueue(int index)
{
    // The list index is turned into an id at once, and both hooks work with that id.
    const AccountId account = m_accounts.idOf(index);
    // An account already queued is left alone and no signal is sent. Without an isQueued hook,
    // each request is passed on.
    if (m_hooks.isQueued && m_hooks.isQueued(account))
        return;
    if (m_hooks.enqueue)
        m_hooks.enqueue(account);
    Q_EMIT queueChanged();
}
