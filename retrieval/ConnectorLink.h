// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One account's connection: the socket and time-out timer that feed its
// connector session, and the session's view of the rest of the program.
#include "ConnectorEnvironment.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>

class Connector;
class ConnectorSession;
class QSslSocket;
class QTcpSocket;
class QTimer;
class ServerInfo;

class ConnectorLink : public QObject, public ConnectorEnvironment
{
    Q_OBJECT
public:
    // The session's bound is looked at again at least this often, so that a
    // setting changed during a long session counts from then on.
    static constexpr int kBoundRecheckMs = 60 * 1000;

    ConnectorLink(Connector &connector, ServerInfo &account);
    ~ConnectorLink() override;

    ConnectorSession &session() { return *m_session; }
    bool start();
    // Drops the connection without QUIT.
    void drop();

    // ConnectorEnvironment
    void send(const QByteArray &bytes) override;
    void close() override;
    bool startTls() override;
    TokenSource *tokenSource() override;
    int addToProcessing(const QString &messageFile) override;
    int addToServerBox(const QByteArray &entry) override;
    void emptyServerBox() override;
    bool syncStores() override;
    qint64 freeSpace() override;
    int inboxCount() override;
    FilterAction evaluateFilters(const ServerMessage &message) override;
    int pluginCount() override;
    QByteArray pluginCaption(int plugin) override;
    void pluginBeginCheck(int plugin) override;
    FilterAction pluginFiltering(int plugin, const ServerMessage &message) override;
    bool pluginOnFilterEvent(int plugin, const ServerMessage &message, DecisionSource source,
                             FilterAction action) override;
    void pluginEndCheck(int plugin) override;
    void startProcessingThread() override;
    bool processingThreadRunning() override;
    void requestProcessingStop() override;
    void setProcessingRunsEndAction() override;
    void dequeue() override;
    void setQueueActive(bool active) override;
    bool startProgram(const QByteArray &commandLine, const QByteArray &parameters,
                      MailerWindow window) override;
    void addEvent(const QByteArray &text) override;
    void progressChanged() override;
    void boxChanged(MailBox box) override;
    void queueChanged() override;
    void checkEnded() override;
    void statusChanged() override;
    QDateTime now() const override;

private:
    int index() const;
    ServerMessage named(const ServerMessage &message) const;
    ConnectorStages &stages() const;
    void restartTimer();
    // The whole session's bound (SessionBound): checked when it could first
    // be passed, and again from there, so a fast session is seldom woken.
    void armBound();
    void checkBound();
    void stopTimers();
    void wireSocket();
    void wireTls(QSslSocket *socket);
    void prepareTls(QSslSocket *socket);

    Connector &m_connector;
    ServerInfo &m_account;
    std::unique_ptr<ConnectorSession> m_session;
    QTcpSocket *m_socket = nullptr; // a QSslSocket for TLS accounts
    bool m_closeRequested = false;  // close() asked: late socket signals are stale
    QTimer *m_timer = nullptr;
    QTimer *m_boundTimer = nullptr;
    QElapsedTimer m_sessionClock; // monotonic: a clock change neither cuts nor spares
    qint64 m_moved = 0;           // bytes sent and received in this session
};
