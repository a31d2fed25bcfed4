// SPDX-License-Identifier: GPL-3.0-or-later
#include "SingleInstance.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <unistd.h>

namespace {
// A running copy answers at once; a longer wait means it hangs, and the second
// copy ends either way.
constexpr int kHandOverTimeoutMs = 3000;
// The running copy answers once its event loop runs; a copy still loading many
// accounts at its start takes a while, a hung one never answers.
constexpr int kReplyTimeoutMs = 15000;
} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

// The temporary folder is the fallback when the system names no runtime folder. Both copies must
// arrive at the same folder, or the second finds neither lock nor socket.
QString SingleInstance::runtimeDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

QString SingleInstance::baseName()
{
    // The user id keeps users apart where they share the temporary folder: user 1000 gets a name
    // ending in -1000, to which claim() adds .lock and .socket.
    return QStringLiteral("Quorvel-%1").arg(::getuid());
}

// The lock alone decides who is the running copy; the socket only carries messages. The lock
// object stays in m_lock, as destroying it would release the lock.
bool SingleInstance::claim(const QByteArrayList &arguments)
{
    const QString base = runtimeDir() + QLatin1Char('/') + baseName();
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // The lock is held for the program's whole life, so its age must not make it count as stale;
    // QLockFile's default limit is 30 seconds.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_primary = true;
        const QString socketPath = base + QStringLiteral(".socket");
        // A copy that crashed can leave its socket file behind, which would make listen() fail.
        // Removing it must wait until the lock is held, or a running copy would lose its socket.
        QLocalServer::removeServer(socketPath);
        m_server = new QLocalServer(this);
        // Limits the socket to this user; the option has to be set before listen() to take effect.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        m_server->listen(socketPath);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
        return true;
    }
    m_lock.reset();
    sendToRunning(arguments);
    return false;
}

// Blocks the caller, but within limits: up to 3 s each for connecting and writing, and with a
// reply wanted another 15 s, about 21 s at most.
SingleInstance::HandOver SingleInstance::sendToRunning(const QByteArrayList &arguments,
                                                       HandOverReply *reply)
{
    QLocalSocket socket;
    socket.connectToServer(runtimeDir() + QLatin1Char('/') + baseName() +
                           QStringLiteral(".socket"));
    if (!socket.waitForConnected(kHandOverTimeoutMs))
        return HandOver::NotRunning;
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << arguments;
    socket.write(payload);
    if (!socket.waitForBytesWritten(kHandOverTimeoutMs))
        return HandOver::NotRunning;
    if (!reply) {
        socket.disconnectFromServer();
        return HandOver::Sent;
    }
    // One deadline covers all rounds of the loop, so an answer arriving in pieces cannot extend
    // the wait.
    const QDeadlineTimer deadline(kReplyTimeoutMs);
    QDataStream in(&socket);
    for (;;) {
        in.startTransaction();
        qint32 code = 0;
        QString message;
        in >> code >> message;
        // Fails while the answer is incomplete and puts the bytes read back for the next round.
        // Reading comes before the checks below, so an answer already received still counts when
        // the connection has closed.
        if (in.commitTransaction()) {
            *reply = HandOverReply{code, message};
            return HandOver::Answered;
        }
        if (deadline.hasExpired() || socket.state() != QLocalSocket::ConnectedState ||
            !socket.waitForReadyRead(int(deadline.remainingTime())))
            return HandOver::Sent;
    }
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *s = m_server->nextPendingConnection()) {
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            QDataStream in(s);
            in.startTransaction();
            QByteArrayList args;
            in >> args;
            // The arguments may arrive in several pieces. An incomplete read is rolled back, and
            // the next readyRead starts again from the beginning.
            if (!in.commitTransaction())
                return;
            // The handler may run the event loop (a message box): the caller
            // may be gone by the time the answer is ready.
            const QPointer<QLocalSocket> guard(s);
            const HandOverReply reply = m_handler ? m_handler(args) : HandOverReply{};
            // Both tests are needed: the socket may already be deleted, or disconnected with its
            // deleteLater() still pending.
            if (!guard || guard->state() != QLocalSocket::ConnectedState)
                return;
            QByteArray payload;
            QDataStream out(&payload, QIODevice::WriteOnly);
            // The types and their order must match what sendToRunning() reads: a qint32, then a
            // QString.
            out << qint32(reply.exitCode) << reply.message;
            guard->write(payload);
        });
    }
}
