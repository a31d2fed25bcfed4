// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalServerConnection.h"

#include "GlobalSettings.h"
#include "LocalServer.h"
#include "LocalServerSession.h"
#include "Logs.h"
#include "Translation.h"

#include <QTcpSocket>

#include <cerrno>
#include <climits>
#include <sys/socket.h>

namespace {
// A refused client that does not read its one line is dropped after this.
constexpr int kRefuseGraceMs = 5000;
} // namespace

LocalServerConnection::LocalServerConnection(LocalServer &server, QTcpSocket *socket,
                                             LocalServerEnv &env, LoginThrottle &throttle,
                                             QByteArray stamp, QByteArray peerText)
    : QObject(&server), m_server(server), m_socket(socket), m_peerText(std::move(peerText))
{
    socket->setParent(this);
    socket->setReadBufferSize(LocalServer::kReadBufferSize);
    // Replies end in small pieces (".\r\n"); without this, Nagle's rule holds
    // them back until the client's delayed acknowledgement, 40 ms per reply.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_idle.setSingleShot(true);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        // A silent client: the connection is closed and the session ends.
        abort();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        restartIdle();
        feed();
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket && m_socket->bytesToWrite() < LocalServer::kHighWater / 2)
            pump();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { finish(false); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        // The peer closing is an ordinary end; disconnected() follows.
        if (e != QAbstractSocket::RemoteHostClosedError)
            finish(true);
    });
    m_hold.setSingleShot(true);
    connect(&m_hold, &QTimer::timeout, this, [this] { pump(); });
    m_session = std::make_unique<LocalServerSession>(env, std::move(stamp));
    m_session->setLoginThrottle(&throttle, socket->peerAddress().toString().toLatin1());
    restartIdle();
    pump();
}

LocalServerConnection::~LocalServerConnection() = default;

void LocalServerConnection::restartIdle()
{
    const int seconds = m_server.shared().settings.ServerTimeout;
    if (seconds > 0 && !m_finished)
        m_idle.start(seconds * 1000);
}

void LocalServerConnection::pump()
{
    if (m_pumping || m_finished || !m_socket)
        return;
    m_pumping = true;
    qint64 given = 0;
    bool more = true;
    while (m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->bytesToWrite() < LocalServer::kHighWater) {
        if (given >= LocalServer::kTurnBudget) {
            // Other connections, timers and windows get their turn; the rest
            // follows from the event loop.
            if (!m_continuePosted) {
                m_continuePosted = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_continuePosted = false;
                        pump();
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        // The client keeps up when the kernel took everything given so far:
        // then a large piece, otherwise the small one the queue can spare.
        const bool keepingUp = m_socket->bytesToWrite() == 0;
        const QByteArray piece = m_session->nextPiece(keepingUp ? LocalServer::kLargePieceSize
                                                                : LocalServer::kPieceSize);
        if (piece.isEmpty()) {
            more = false;
            break;
        }
        send(piece);
        given += piece.size();
        if (m_finished)
            break;
    }
    m_pumping = false;
    if (given > 0)
        restartIdle();
    if (m_finished || !m_socket)
        return;
    if (more)
        return;
    if (const qint64 held = m_session->holdMs(); held > 0) {
        // The answer is due later; the session stays busy, so no input is
        // read meanwhile and other connections are served as usual.
        m_hold.start(int(std::min<qint64>(held, INT_MAX)));
        return;
    }
    if (m_session->closeRequested() && !m_session->isBusy()) {
        if (!m_closing) {
            m_closing = true;
            m_socket->disconnectFromHost(); // sends what is written first
        }
        return;
    }
    if (!m_feeding && !m_session->isBusy() && m_socket->bytesAvailable() > 0)
        feed(); // input held back while the last reply went out
}

void LocalServerConnection::send(const QByteArray &piece)
{
    // While nothing waits in the socket's queue the piece goes straight to the
    // kernel: the client reads it at once instead of after the next turn of
    // the event loop, and the queue's write notifier is not switched on and
    // off for every reply. What the kernel does not take waits in the queue,
    // behind which nothing is ever sent directly, so the order holds.
    qsizetype sent = 0;
    if (m_socket->bytesToWrite() == 0) {
        const int fd = int(m_socket->socketDescriptor());
        while (fd >= 0 && sent < piece.size()) {
            const ssize_t n = ::send(fd, piece.constData() + sent, size_t(piece.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break; // full; or an error, which the queue's own write reports
        }
    }
    if (sent < piece.size())
        m_socket->write(piece.constData() + sent, piece.size() - sent);
}

void LocalServerConnection::feed()
{
    if (m_finished || !m_socket || m_feeding)
        return;
    m_feeding = true;
    while (!m_session->isBusy() && !m_session->closeRequested() && m_socket &&
           m_socket->bytesAvailable() > 0) {
        m_session->received(m_socket->read(LocalServer::kReadBufferSize));
        pump();
        if (m_finished)
            break;
    }
    m_feeding = false;
}

void LocalServerConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    finish(false);
}

void LocalServerConnection::finish(bool error)
{
    if (m_finished)
        return;
    m_finished = true;
    const char *text = error ? "Error in connection from " : "Disconnect from ";
    m_server.shared().logs.write(LogKind::Server, TrBytes("DataModule", text) + m_peerText);
    m_idle.stop();
    m_hold.stop();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        if (error)
            m_socket->abort();
    }
    m_session->EndSession();
    m_server.finished(this);
}

void LocalServerConnection::refuse(QTcpSocket *socket, Logs &logs, const QByteArray &peerText,
                                   const QByteArray &why)
{
    socket->write(why);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &logs, peerText] {
        logs.write(LogKind::Server, TrBytes("DataModule", "Disconnect from ") + peerText);
        socket->deleteLater();
    });
    QTimer::singleShot(kRefuseGraceMs, socket, [socket] { socket->abort(); });
    socket->disconnectFromHost();
}
