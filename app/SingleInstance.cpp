#include "SingleInstance.h"

#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

namespace {
// A running copy answers at once; a longer wait means it hangs, and the second
// copy ends either way.
constexpr int kHandOverTimeoutMs = 3000;
} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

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
    return QStringLiteral("Quorvel-%1").arg(::getuid());
}

bool SingleInstance::claim(const QByteArrayList &arguments)
{
    const QString base = runtimeDir() + QLatin1Char('/') + baseName();
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        m_primary = true;
        const QString socketPath = base + QStringLiteral(".socket");
        QLocalServer::removeServer(socketPath);
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        m_server->listen(socketPath);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
        return true;
    }
    m_lock.reset();
    sendToRunning(arguments);
    return false;
}

bool SingleInstance::sendToRunning(const QByteArrayList &arguments)
{
    QLocalSocket socket;
    socket.connectToServer(runtimeDir() + QLatin1Char('/') + baseName() +
                           QStringLiteral(".socket"));
    if (!socket.waitForConnected(kHandOverTimeoutMs))
        return false;
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << arguments;
    socket.write(payload);
    const bool ok = socket.waitForBytesWritten(kHandOverTimeoutMs);
    socket.disconnectFromServer();
    return ok;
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
            if (in.commitTransaction())
                Q_EMIT argumentsReceived(args);
        });
    }
}
