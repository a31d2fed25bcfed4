// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One accepted connection of the local server: the socket, the idle timer and
// the session core between them. Output is fed in pieces while the socket
// holds less than the high-water mark; input is read only while the session
// has nothing to send, so neither side grows without bound.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class LocalServer;
class LocalServerEnv;
class Logs;
class LocalServerSession;
class LoginThrottle;
class QTcpSocket;

class LocalServerConnection : public QObject
{
    Q_OBJECT
public:
    // A connection that is served: takes the socket (any parent is replaced).
    // Failed logins count in throttle under the peer's address.
    LocalServerConnection(LocalServer &server, QTcpSocket *socket, LocalServerEnv &env,
                          LoginThrottle &throttle, QByteArray stamp, QByteArray peerText);
    ~LocalServerConnection() override;

    // Closes the connection at once; the session ends as on a disconnect.
    void abort();

    // A refused connection: told why, closed, its end logged; no session.
    static void refuse(QTcpSocket *socket, Logs &logs, const QByteArray &peerText,
                       const QByteArray &why);

private:
    void pump();
    void feed();
    void send(const QByteArray &piece);
    void restartIdle();
    void finish(bool error);

    LocalServer &m_server;
    QPointer<QTcpSocket> m_socket;
    std::unique_ptr<LocalServerSession> m_session;
    QTimer m_idle;
    QTimer m_hold; // a login's answer held back by the throttle
    QByteArray m_peerText;
    bool m_closing = false;
    bool m_finished = false;
    bool m_pumping = false;
    bool m_feeding = false;
    bool m_continuePosted = false;
};
