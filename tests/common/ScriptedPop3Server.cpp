// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedPop3Server.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// Plays the server side of a POP3 session from a list of steps. Received bytes are cut into lines
// and queued per connection; processNext() takes one line, answer() picks its step, send() writes
// the reply in pieces, and finish() frees the connection for the next line. The steps, their
// position and the counters are shared by all connections. Everything runs on socket and timer
// events, so steps should be in place before the client's commands arrive.
ScriptedPop3Server::ScriptedPop3Server(QObject *parent) : QObject(parent)
{
    m_greeting.reply = QByteArrayLiteral("+OK ready\r\n");
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedPop3Server::onNewConnection);
}

ScriptedPop3Server::~ScriptedPop3Server()
{
    // The sockets are our children; keep their disconnected() away from a half-gone object.
    for (const Connection &c : std::as_const(m_connections))
        c.socket->disconnect(this);
}

QByteArray ScriptedPop3Server::apopGreeting(const QByteArray &timestamp)
{
    return "+OK ready " + timestamp + "\r\n";
}

void ScriptedPop3Server::setGreeting(const QByteArray &greeting)
{
    m_greeting.reply = greeting;
}

ScriptedPop3Server::Step &ScriptedPop3Server::expect(const QByteArray &prefix,
                                                     const QByteArray &reply)
{
    Step s;
    s.expect = prefix;
    s.reply = reply;
    m_steps.push_back(s);
    return m_steps.back();
}

bool ScriptedPop3Server::listen(QString *error)
{
    // Port 0 lets the system choose a free one, which port() then reports.
    if (m_server.listen(QHostAddress::LocalHost, 0))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

ScriptedPop3Server::Connection *ScriptedPop3Server::find(QTcpSocket *socket)
{
    for (Connection &c : m_connections)
        if (c.socket == socket)
            return &c;
    return nullptr;
}

void ScriptedPop3Server::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        ++m_connectionCount;
        socket->setParent(this);
        // Each write should leave as its own segment, so that the client sees the pieces.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // A connection starts busy: commands that come in before the greeting is out stay pending
        // until finish() clears the flag.
        m_connections.append(Connection{socket, {}, {}, true});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.removeIf([socket](const Connection &c) { return c.socket == socket; });
            socket->deleteLater();
            Q_EMIT clientDisconnected();
        });
        send(socket, m_greeting);
    }
}

void ScriptedPop3Server::onReadyRead(QTcpSocket *socket)
{
    Connection *c = find(socket);
    if (!c)
        return;
    c->input += socket->readAll();
    QList<QByteArray> lines;
    qsizetype end;
    // Bytes after the last line feed stay in input for the next read, so a command split over
    // several segments is still seen as one line.
    while ((end = c->input.indexOf('\n')) >= 0) {
        QByteArray line = c->input.left(end);
        c->input.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        // When "USER a" and "PASS b" arrive in one read on an idle connection, USER finds nothing
        // pending and PASS finds USER, so the count rises by 1.
        if (c->busy || !c->pending.isEmpty())
            ++m_commandsAhead;
        c->pending.append(line);
        lines.append(line);
    }
    // The connection pointer is not used from here on: a slot may change the connection list, and
    // processNext() looks the socket up again.
    for (const QByteArray &line : std::as_const(lines)) {
        m_commands.append(line);
        Q_EMIT commandReceived(line);
    }
    processNext(socket);
}

ScriptedPop3Server::Step ScriptedPop3Server::answer(const QByteArray &line)
{
    const QByteArray upper = line.toUpper();
    // A next step with an empty prefix does not count as expecting CAPA, so the default reply is
    // given and that step is kept for the following command.
    const bool capaScripted =
        m_next < m_steps.size() && m_steps[m_next].expect.toUpper().startsWith("CAPA");
    if ((upper == "CAPA" || upper.startsWith("CAPA ")) && !capaScripted) {
        Step capa;
        capa.reply = m_capaReply;
        return capa;
    }
    if (m_next < m_steps.size()) {
        const Step &step = m_steps[m_next];
        if (upper.startsWith(step.expect.toUpper())) {
            ++m_next;
            return step;
        }
        // The position does not move, so the same step is tried again on the next command.
        m_mismatches.append(QStringLiteral("expected \"%1\", got \"%2\"")
                                .arg(QString::fromLatin1(step.expect), QString::fromLatin1(line)));
    } else {
        m_mismatches.append(
            QStringLiteral("after the script: \"%1\"").arg(QString::fromLatin1(line)));
    }
    Step error;
    error.reply = QByteArrayLiteral("-ERR unexpected command\r\n");
    return error;
}

void ScriptedPop3Server::processNext(QTcpSocket *socket)
{
    Connection *c = find(socket);
    if (!c || c->busy || c->pending.isEmpty())
        return;
    if (m_batch) {
        processBatch(socket);
        return;
    }
    const QByteArray line = c->pending.takeFirst();
    // Set before send(), which can reach finish() directly; finish() clears the flag and goes on
    // with the next pending line.
    c->busy = true;
    send(socket, answer(line));
}

void ScriptedPop3Server::processBatch(QTcpSocket *socket)
{
    Connection *c = find(socket);
    QByteArray out;
    bool close = false;
    // A step that closes ends the batch, and the commands behind it get no reply.
    while (!c->pending.isEmpty() && !close) {
        const Step step = answer(c->pending.takeFirst());
        out += step.reply;
        close = step.closeAfter;
    }
    socket->write(out);
    socket->flush();
    ++m_writeCount;
    if (close)
        socket->disconnectFromHost();
}

void ScriptedPop3Server::send(QTcpSocket *socket, const Step &step)
{
    const QByteArray data = step.dropAfter >= 0 ? step.reply.left(step.dropAfter) : step.reply;
    QList<qsizetype> cuts;
    // Offsets at or beyond either end would cut off nothing and are dropped.
    for (qsizetype at : step.splitAt)
        if (at > 0 && at < data.size())
            cuts.append(at);
    if (step.chunkSize > 0)
        for (qsizetype at = step.chunkSize; at < data.size(); at += step.chunkSize)
            cuts.append(at);
    // Both kinds of cut are merged. A 10-byte reply with splitAt {3, 9} and chunkSize 4 has cuts
    // 3, 4, 8, 9 and the end at 10, which gives pieces of 3, 1, 4, 1 and 1 bytes.
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.append(data.size());
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (qsizetype at : std::as_const(cuts)) {
        if (at > from)
            pieces.append(data.mid(from, at - from));
        from = at;
    }
    // An empty reply, or dropAfter 0, writes nothing and does not raise the write count.
    if (pieces.isEmpty())
        finish(socket, step);
    else
        sendPieces(socket, pieces, step);
}

void ScriptedPop3Server::sendPieces(QTcpSocket *socket, QList<QByteArray> pieces, const Step &step)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(pieces.takeFirst());
    socket->flush();
    ++m_writeCount;
    if (pieces.isEmpty()) {
        finish(socket, step);
        return;
    }
    // The socket as context: a connection that goes away cancels the rest.
    QTimer::singleShot(step.pauseMs, socket,
                       [this, socket, pieces, step] { sendPieces(socket, pieces, step); });
}

void ScriptedPop3Server::finish(QTcpSocket *socket, const Step &step)
{
    // Dropping takes precedence over closeAfter. abort() discards unsent data, so the bytes meant
    // to arrive are flushed first.
    if (step.dropAfter >= 0) {
        socket->flush();
        socket->abort(); // disconnected() forgets the connection
        return;
    }
    if (step.closeAfter) {
        socket->disconnectFromHost(); // sends what is still queued first
        return;
    }
    // Looked up afresh, since the connection may have left the list while the pieces were going
    // out.
    if (Connection *c = find(socket)) {
        c->busy = false;
        processNext(socket);
    }
}
