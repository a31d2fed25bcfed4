// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A POP3 server that follows a script, for what no real server does on purpose:
// replies split at chosen bytes or sent one byte per write, "-ERR" where a real
// server says "+OK", silence, and connections dropped in the middle of a reply.
// It listens on a free port of 127.0.0.1 and runs in the test's own event loop, so
// it never blocks: a test waits with QTRY_* or QSignalSpy::wait, never with the
// client socket's waitFor* functions. List ../common/ScriptedPop3Server.cpp in a
// test's SOURCES to use it.
//
//   ScriptedPop3Server server;
//   server.setGreeting(ScriptedPop3Server::apopGreeting("<1.2@host>"));
//   server.expect("USER", "+OK\r\n");
//   server.expect("PASS", "+OK\r\n");
//   server.expect("RETR 1", "+OK\r\nbody\r\n.\r\n").splitAt = {3, 9};
//   server.expect("QUIT", "").dropAfter = 0;   // hang up without a word
//
// Every connection gets the greeting, then the steps are taken in order, shared by
// all connections. A command that does not start with the next step's prefix (or
// that comes after the last step) is answered "-ERR unexpected command" and listed
// in mismatches(). Commands arriving while a reply is still being sent wait for it.
// CAPA, unless the next step expects it, is answered with capaReply() without
// taking a step (by default "-ERR", as a server without extensions), so that
// scripts need not know whether the client asks.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTcpServer>

#include <deque>

class QTcpSocket;

class ScriptedPop3Server : public QObject
{
    Q_OBJECT

public:
    struct Step
    {
        QByteArray expect;        // command prefix, any case; empty: any command
        QByteArray reply;         // sent exactly as given; empty with no drop: silence
        QList<qsizetype> splitAt; // write the reply in pieces cut at these offsets
        int chunkSize = 0;        // > 0: pieces of this many bytes (1: a byte per write)
        int pauseMs = 0;          // between pieces, run through the event loop
        qsizetype dropAfter = -1; // >= 0: send only that many bytes, then drop the line
        bool closeAfter = false;  // close the connection once the reply is sent
    };

    explicit ScriptedPop3Server(QObject *parent = nullptr);
    ~ScriptedPop3Server() override;

    static QByteArray apopGreeting(const QByteArray &timestamp);
    // The answer to an unscripted CAPA.
    void setCapaReply(const QByteArray &reply) { m_capaReply = reply; }
    QByteArray capaReply() const { return m_capaReply; }
    // The replies to commands that arrived together go out in one write, as a
    // pipelining server answers them (the steps' split and drop options are
    // then not used).
    void setOneWritePerBatch(bool on) { m_batch = on; }
    void setGreeting(const QByteArray &greeting); // default "+OK ready\r\n"
    Step &greeting() { return m_greeting; }       // to split or drop the greeting
    // The returned step stays valid while steps are added, to set its options.
    Step &expect(const QByteArray &prefix, const QByteArray &reply);

    bool listen(QString *error = nullptr);
    quint16 port() const { return m_server.serverPort(); }

    QList<QByteArray> commands() const { return m_commands; } // lines without line end
    QStringList mismatches() const { return m_mismatches; }
    bool isScriptDone() const { return m_next == m_steps.size(); }
    int connectionCount() const { return m_connectionCount; }
    int openConnections() const { return int(m_connections.size()); }
    int writeCount() const { return m_writeCount; } // socket writes so far, greetings included
    // Commands that arrived before the reply to the one before had been sent
    // whole: 0 for a client that waits for each reply.
    int commandsAhead() const { return m_commandsAhead; }

Q_SIGNALS:
    void commandReceived(const QByteArray &command);
    void clientDisconnected();

private:
    struct Connection
    {
        QTcpSocket *socket = nullptr;
        QByteArray input;
        QList<QByteArray> pending;
        bool busy = false; // a reply is still going out
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void processNext(QTcpSocket *socket);
    void processBatch(QTcpSocket *socket);
    // The step that answers line (the CAPA default included); advances the script.
    Step answer(const QByteArray &line);
    void send(QTcpSocket *socket, const Step &step);
    void sendPieces(QTcpSocket *socket, QList<QByteArray> pieces, const Step &step);
    void finish(QTcpSocket *socket, const Step &step);
    Connection *find(QTcpSocket *socket);

    QTcpServer m_server;
    Step m_greeting;
    std::deque<Step> m_steps; // a deque keeps references from expect() valid
    size_t m_next = 0;
    QList<Connection> m_connections;
    QList<QByteArray> m_commands;
    QStringList m_mismatches;
    int m_connectionCount = 0;
    int m_writeCount = 0;
    int m_commandsAhead = 0;
    QByteArray m_capaReply = QByteArrayLiteral("-ERR unknown command\r\n");
    bool m_batch = false;
};
