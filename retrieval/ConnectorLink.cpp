// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectorLink.h"

#include "Connector.h"
#include "ConnectorSession.h"
#include "ExternalServersClass.h"
#include "GlobalSettings.h"
#include "QUEUE_CLASS.h"
#include "ServerInfo.h"
#include "SessionBound.h"
#include "StoreAccess.h"
#include "Translation.h"

#include <QProcess>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// Owns one account's socket and two timers and runs its session over them. start() makes a new
// socket, wires its signals and connects; from then on the signals feed the session, which answers
// through send(), startTls() and close(). One timer ends a silent connection and restarts with
// activity, the other weighs the bytes moved against the time taken. m_closeRequested keeps the
// session from hearing twice of an end it asked for. The remaining methods pass the session's
// requests on to the stores, stages, queue and signals, adding the account.
ConnectorLink::ConnectorLink(Connector &connector, ServerInfo &account)
    : ConnectorEnvironment(connector.shared()), m_connector(connector), m_account(account),
      m_session(std::make_unique<ConnectorSession>(account, *this))
{
}

ConnectorLink::~ConnectorLink()
{
    // The socket and timers are QObject children and outlive m_session during destruction, so the
    // connection is ended here, while the session can still be told.
    drop();
}

int ConnectorLink::index() const
{
    return m_connector.indexOf(m_account);
}

TokenSource *ConnectorLink::tokenSource()
{
    return m_connector.tokenSource();
}

ConnectorStages &ConnectorLink::stages() const
{
    // Fetched on each call, so stages replaced through setStages() reach links that already exist.
    return m_connector.stages();
}

bool ConnectorLink::start()
{
    // The session decides whether a check may begin. On a refusal the socket and timers are left
    // as they were.
    if (!m_session->begin())
        return false;
    // A fresh socket per session: a TLS state must not carry over, and the
    // account's security may have changed. Plain accounts keep the plain socket.
    if (m_socket) {
        // Disconnected before the abort, so that the old socket's end is not reported to the new
        // session. deleteLater() because Qt may still be delivering one of its signals.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    QSslSocket *tls = nullptr;
    if (m_account.Settings.Security != Security::Plain) {
        tls = new QSslSocket(this);
        m_socket = tls;
    } else {
        m_socket = new QTcpSocket(this);
    }
    // Left set by the last close(), the flag would make the handlers ignore this connection's end.
    // The signals are wired before connecting so that the first state changes are seen.
    m_closeRequested = false;
    wireSocket();
    // Both timers are made once and kept for later sessions; connecting them again at each start
    // would report every time-out several times.
    if (!m_timer) {
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, [this] { m_session->timedOut(); });
    }
    if (!m_boundTimer) {
        m_boundTimer = new QTimer(this);
        m_boundTimer->setSingleShot(true);
        connect(m_boundTimer, &QTimer::timeout, this, &ConnectorLink::checkBound);
    }
    // Reset together, since the bound compares the bytes with the time over the same session.
    m_moved = 0;
    m_sessionClock.start();
    armBound();
    const QString host = QString::fromLatin1(m_account.Settings.Server);
    const auto port = quint16(m_account.Settings.Port);
    if (tls) {
        wireTls(tls);
        prepareTls(tls);
    }
    // An Stls account also has a QSslSocket but connects in the clear; startTls() encrypts it
    // later.
    if (tls && m_account.Settings.Security == Security::Tls)
        tls->connectToHostEncrypted(host, port, host);
    else
        m_socket->connectToHost(host, port);
    // Covers an attempt that brings no signal at all.
    restartTimer();
    return true;
}

void ConnectorLink::prepareTls(QSslSocket *socket)
{
    // The process-wide configuration: the system's trust store (tests add
    // their own CA there). Errors are always looked for; whether they end the
    // session is the session's call.
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(c);
    // connectToHost() is given no name to verify, so for Stls accounts the name the certificate
    // must match comes from here.
    socket->setPeerVerifyName(QString::fromLatin1(m_account.Settings.Server));
}

void ConnectorLink::wireTls(QSslSocket *socket)
{
    connect(socket, &QSslSocket::sslErrors, this, [this, socket](const QList<QSslError> &errors) {
        QByteArray text;
        // Two errors A and B become "A; B".
        for (const QSslError &e : errors)
            text += (text.isEmpty() ? "" : "; ") + e.errorString().toUtf8();
        // Qt looks at this as soon as the signal returns, so the session has to decide at once and
        // the connection must not be queued.
        if (m_session->certificateErrors(text))
            socket->ignoreSslErrors();
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        restartTimer();
        // Gives a text such as "TLSv1.3, TLS_AES_256_GCM_SHA384".
        const QSslCipher c = socket->sessionCipher();
        m_session->encrypted((c.protocolString() + QStringLiteral(", ") + c.name()).toUtf8());
    });
}

bool ConnectorLink::startTls()
{
    // A plain account's QTcpSocket fails the cast, so the caller gets false and no handshake
    // starts.
    auto *tls = qobject_cast<QSslSocket *>(m_socket);
    if (!tls || tls->state() != QAbstractSocket::ConnectedState)
        return false;
    restartTimer();
    // Only begins the handshake; its outcome arrives later through the signals set up in
    // wireTls().
    tls->startClientEncryption();
    return true;
}

void ConnectorLink::wireSocket()
{
    connect(m_socket, &QAbstractSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        if (s == QAbstractSocket::HostLookupState) {
            restartTimer();
            m_session->lookingUp();
        } else if (s == QAbstractSocket::ConnectingState) {
            restartTimer();
            m_session->connecting(quint16(m_account.Settings.Port));
        }
    });
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        // Commands are small and each waits for its reply: don't let Nagle's
        // algorithm hold them back for the peer's delayed acknowledgement.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        restartTimer();
        m_session->connected(m_socket->peerPort());
    });
    connect(m_socket, &QIODevice::readyRead, this, [this] {
        restartTimer();
        const QByteArray bytes = m_socket->readAll();
        m_moved += bytes.size();
        m_session->received(bytes);
    });
    connect(m_socket, &QAbstractSocket::disconnected, this, [this] {
        // After close() the end is reported by its own queued call; reporting it here too would
        // end the session twice.
        if (m_closeRequested)
            return;
        stopTimers();
        // The last bytes may arrive together with the end, so whatever is still unread goes along.
        m_session->disconnected(m_socket->readAll());
    });
    connect(m_socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError e) {
                // The server closing its end is an ordinary disconnect.
                if (e == QAbstractSocket::RemoteHostClosedError || m_closeRequested)
                    return;
                stopTimers();
                // Code and text, for example "0 (Connection refused)".
                m_session->socketError(QByteArray::number(int(e)) + " (" +
                                       m_socket->errorString().toUtf8() + ')');
            });
}

void ConnectorLink::restartTimer()
{
    if (!m_timer)
        return;
    // Read at each restart, so a changed setting counts from the next activity. Zero or less
    // leaves the timer stopped, which means no time-out.
    const int seconds = settings().ConnectorTimeout;
    m_timer->stop();
    if (seconds > 0)
        m_timer->start(seconds * 1000);
}

// Sets the timer for the time left until the limit, at most one minute. With a limit of 150000 ms
// and 20000 ms elapsed, 130000 are left and the timer gets 60000; at 140000 ms elapsed it gets
// 10000. A limit already passed gives 0, so checkBound() runs on the next turn of the event loop.
void ConnectorLink::armBound()
{
    const GlobalSettings &s = settings();
    const auto limit = SessionBound::limitMs(m_moved, s.SessionMinRate, s.SessionRateGrace);
    if (!limit) {
        // Off now; looked at again in a minute, in case it is turned on.
        m_boundTimer->start(kBoundRecheckMs);
        return;
    }
    // QTimer takes an int; a far limit is simply checked again on the way.
    m_boundTimer->start(
        int(std::clamp<qint64>(*limit - m_sessionClock.elapsed(), 0, kBoundRecheckMs)));
}

void ConnectorLink::checkBound()
{
    // A finished session is not armed again; the next start() does that.
    if (!m_session->isOpen())
        return;
    const GlobalSettings &s = settings();
    const auto limit = SessionBound::limitMs(m_moved, s.SessionMinRate, s.SessionRateGrace);
    const qint64 elapsed = m_sessionClock.elapsed();
    // The limit is worked out anew from the bytes moved since the timer was set, so it may now lie
    // further ahead; then the session goes on and the timer is set again.
    if (!limit || elapsed < *limit) {
        armBound();
        return;
    }
    // The figures: bytes moved / seconds taken < the minimum rate.
    m_session->breakNow(TrDataModule("Session too slow, ended for the next account: ") +
                        QByteArray::number(m_moved) + " B / " + QByteArray::number(elapsed / 1000) +
                        " s < " + QByteArray::number(s.SessionMinRate) + " KiB/s");
}

void ConnectorLink::stopTimers()
{
    // Both timers are null until the first start(), and drop() can come before that, from the
    // destructor.
    if (m_timer)
        m_timer->stop();
    if (m_boundTimer)
        m_boundTimer->stop();
}

void ConnectorLink::send(const QByteArray &bytes)
{
    // Without a connection the bytes are dropped silently and not counted, so m_moved holds only
    // what the socket was given.
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        m_moved += bytes.size();
        m_socket->write(bytes);
    }
}

void ConnectorLink::close()
{
    m_closeRequested = true;
    stopTimers();
    // Read before the abort, which discards the socket's buffers.
    QByteArray unread;
    if (m_socket) {
        unread = m_socket->readAll();
        // The session hears of the end once, after it has finished its step.
        const QSignalBlocker block(m_socket);
        m_socket->abort();
    }
    // Queued because close() is called from inside the session: a direct call would re-enter it in
    // the middle of a step. With this as the context, the call is discarded if the link is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this, unread] { m_session->disconnected(unread); }, Qt::QueuedConnection);
}

void ConnectorLink::drop()
{
    // Unlike close(), tells the session at once through abandon() and queues nothing, so it can be
    // used while the link is being destroyed. The blocked signals keep the abort from also being
    // reported as a disconnect.
    stopTimers();
    if (m_socket) {
        const QSignalBlocker block(m_socket);
        m_socket->abort();
    }
    m_session->abandon();
}

int ConnectorLink::addToProcessing(const QString &messageFile)
{
    return StoreAccess::addFileToProcessing(m_account, messageFile);
}

int ConnectorLink::addToServerBox(const QByteArray &entry)
{
    return StoreAccess::addToServerBox(m_account, entry);
}

void ConnectorLink::emptyServerBox()
{
    StoreAccess::emptyServerBox(m_account);
}

bool ConnectorLink::syncStores()
{
    return StoreAccess::sync(m_account);
}

qint64 ConnectorLink::freeSpace()
{
    return StoreAccess::freeSpace(m_account);
}

int ConnectorLink::inboxCount()
{
    return StoreAccess::inboxCount(m_account);
}

FilterAction ConnectorLink::evaluateFilters(const ServerMessage &message)
{
    return stages().evaluateFilters(named(message));
}

int ConnectorLink::pluginCount()
{
    return stages().pluginCount();
}

QByteArray ConnectorLink::pluginCaption(int plugin)
{
    return stages().pluginCaption(plugin);
}

void ConnectorLink::pluginBeginCheck(int plugin)
{
    stages().pluginBeginCheck(plugin, m_account.Id);
}

FilterAction ConnectorLink::pluginFiltering(int plugin, const ServerMessage &message)
{
    return stages().pluginFiltering(plugin, named(message));
}

bool ConnectorLink::pluginOnFilterEvent(int plugin, const ServerMessage &message,
                                        DecisionSource source, FilterAction action)
{
    return stages().pluginOnFilterEvent(plugin, named(message), source, action);
}

// The session knows its message, the link the account it belongs to.
ServerMessage ConnectorLink::named(const ServerMessage &message) const
{
    // The session's message is const and stays without an account; the filters and plug-ins get a
    // copy that carries it.
    ServerMessage out = message;
    out.account = m_account.Id;
    return out;
}

void ConnectorLink::pluginEndCheck(int plugin)
{
    stages().pluginEndCheck(plugin, m_account.Id);
}

void ConnectorLink::startProcessingThread()
{
    stages().startProcessingThread(m_account.Id);
}

bool ConnectorLink::processingThreadRunning()
{
    return stages().processingThreadRunning(m_account.Id);
}

void ConnectorLink::requestProcessingStop()
{
    stages().requestProcessingStop(m_account.Id);
}

void ConnectorLink::setProcessingRunsEndAction()
{
    stages().setProcessingRunsEndAction(m_account.Id);
}

void ConnectorLink::dequeue()
{
    m_connector.queue().Dequeue(m_account.Id);
}

void ConnectorLink::setQueueActive(bool active)
{
    QUEUE_CLASS &q = m_connector.queue();
    // A check can start for an account that is not queued; it gets its entry first, so that there
    // is one to mark active. Clearing the mark adds no entry.
    if (active && !q.IsQueued(m_account.Id))
        q.Enqueue(m_account.Id);
    q.SetActive(m_account.Id, active);
}

// The command line is taken whole as the program's path, so blanks in it need no quotes. The
// parameters are split at blanks outside double quotes: -a "b c" gives two arguments. True means
// that the program was started, not that it succeeded.
bool ConnectorLink::startProgram(const QByteArray &commandLine, const QByteArray &parameters,
                                 MailerWindow /*window*/)
{
    // The window mode is only a hint on Linux desktops.
    return QProcess::startDetached(QString::fromLocal8Bit(commandLine),
                                   QProcess::splitCommand(QString::fromLocal8Bit(parameters)));
}

void ConnectorLink::addEvent(const QByteArray &text)
{
    // The event list goes by position, which is looked up each time because it can shift when
    // accounts come or go.
    m_connector.accounts().AddEvent(index(), text);
}

void ConnectorLink::progressChanged()
{
    Q_EMIT m_connector.progressChanged(m_account.Id);
}

void ConnectorLink::boxChanged(MailBox box)
{
    Q_EMIT m_connector.boxChanged(m_account.Id, box);
}

void ConnectorLink::queueChanged()
{
    Q_EMIT m_connector.queueChanged();
}

void ConnectorLink::checkEnded()
{
    Q_EMIT m_connector.checkEnded(m_account.Id);
}

void ConnectorLink::statusChanged()
{
    Q_EMIT m_connector.statusChanged();
}

QDateTime ConnectorLink::now() const
{
    // The connector's clock, which setClock() can replace. The session's bound does not use it but
    // runs on m_sessionClock.
    return m_connector.now();
}
