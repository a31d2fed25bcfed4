#include "LocalServerConnection.h"

#include "GlobalSettings.h"
#include "LocalServer.h"
#include "LocalServerSession.h"
#include "Logs.h"
#include "Translation.h"

#include <QTcpSocket>

namespace {
// A refused client that does not read its one line is dropped after this.
constexpr int kRefuseGraceMs = 5000;
} // namespace

LocalServerConnection::LocalServerConnection(LocalServer &server, QTcpSocket *socket,
                                             LocalServerEnv &env, QByteArray stamp,
                                             QByteArray peerText)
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
    m_session = std::make_unique<LocalServerSession>(env, std::move(stamp));
    restartIdle();
    pump();
}

LocalServerConnection::~LocalServerConnection() = default;

void LocalServerConnection::restartIdle()
{
    const int seconds = GlobalSettings::instance().ServerTimeout;
    if (seconds > 0 && !m_finished)
        m_idle.start(seconds * 1000);
}

void LocalServerConnection::pump()
{
    if (m_pumping || m_finished || !m_socket)
        return;
    m_pumping = true;
    while (m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
           m_socket->bytesToWrite() < LocalServer::kHighWater) {
        const QByteArray piece = m_session->nextPiece(LocalServer::kPieceSize);
        if (piece.isEmpty())
            break;
        m_socket->write(piece);
        restartIdle();
    }
    m_pumping = false;
    if (m_finished || !m_socket)
        return;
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
    Logs::instance().write(LogKind::Server, TrBytes("DataModule", text) + m_peerText);
    m_idle.stop();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        if (error)
            m_socket->abort();
    }
    m_session->EndSession();
    m_server.finished(this);
}

void LocalServerConnection::refuse(QTcpSocket *socket, const QByteArray &peerText,
                                   const QByteArray &why)
{
    socket->write(why);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, peerText] {
        Logs::instance().write(LogKind::Server,
                               TrBytes("DataModule", "Disconnect from ") + peerText);
        socket->deleteLater();
    });
    QTimer::singleShot(kRefuseGraceMs, socket, [socket] { socket->abort(); });
    socket->disconnectFromHost();
}
