// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks of the connector session fuzz target, kept apart so that a test can
// replay its findings. check() returns nullptr when every property held, else
// what broke.
//
// Input: byte 0 the account's and the session's options (see Input), byte 1
// how the server's bytes are cut, the rest the server's bytes: the greeting and
// every reply as one stream, delivered in pieces whatever the session sent.
#include "ConnectorEnvironment.h"
#include "ConnectorSession.h"
#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "ServerInfo.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <cstddef>
#include <cstdint>

namespace FuzzConnector {

struct Input
{
    bool apop = false;          // bit 0: APOP, else USER/PASS
    bool brokenUser = false;    // bit 1: a user name with a line break (a local mistake)
    int filterAction = 0;       // bits 2-3: 0 none, 1 delete, 2 leave, 3 by the header
    bool shortOfSpace = false;  // bit 4: the disk holds only small messages
    bool limits = false;        // bit 5: the session stops after one message
    bool breakMidway = false;   // bit 6: the user asks for a break halfway
    bool secondSession = false; // bit 7: a second check reads the first one's files
    QList<QByteArray> pieces;   // the server's bytes as delivered

    static Input parse(const uint8_t *data, size_t size)
    {
        Input in;
        const uint8_t options = size > 0 ? data[0] : 0;
        in.apop = options & 1;
        in.brokenUser = options & 2;
        in.filterAction = (options >> 2) & 3;
        in.shortOfSpace = options & 16;
        in.limits = options & 32;
        in.breakMidway = options & 64;
        in.secondSession = options & 128;
        // Byte 1: 0 cuts at every 0xFF byte (dropped), so that any split can be
        // written; else pieces of that many bytes.
        const uint8_t cut = size > 1 ? data[1] : 0;
        const auto *bytes = reinterpret_cast<const char *>(data);
        const size_t start = qMin<size_t>(size, 2);
        if (cut == 0) {
            size_t from = start;
            for (size_t i = start; i <= size; ++i) {
                if (i == size || data[i] == 0xFF) {
                    in.pieces.append(QByteArray(bytes + from, qsizetype(i - from)));
                    from = i + 1;
                }
            }
        } else {
            for (size_t at = start; at < size; at += cut)
                in.pieces.append(QByteArray(bytes + at, qsizetype(qMin<size_t>(cut, size - at))));
        }
        return in;
    }
};

// Answers the session's calls; records what a check below looks at.
class Env final : public ConnectorEnvironment
{
public:
    using ConnectorEnvironment::ConnectorEnvironment;
    const char *fault = nullptr;
    bool closed = false;
    bool sentAfterClose = false;
    QList<QByteArray> sent; // without the CR LF
    QList<QByteArray> processing;
    int serverBox = 0;
    int filterAction = 0;
    qint64 free = -1;

    void send(const QByteArray &bytes) override
    {
        const QByteArray command = bytes.chopped(qMin<qsizetype>(2, bytes.size()));
        if (!bytes.endsWith("\r\n") || command.contains('\r') || command.contains('\n'))
            fault = "a command with a line break inside or without its CR LF";
        sentAfterClose = sentAfterClose || closed;
        sent.append(command);
    }
    void close() override { closed = true; }
    int addToProcessing(const QString &file) override
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            fault = "a message file given to Processing that can't be read";
            return -1;
        }
        processing.append(f.readAll());
        return int(processing.size()) - 1;
    }
    int addToServerBox(const QByteArray &) override { return serverBox++; }
    void emptyServerBox() override { serverBox = 0; }
    bool syncStores() override { return true; }
    int inboxCount() override { return int(processing.size()); }
    qint64 freeSpace() override
    {
        if (free < 0)
            return -1;
        qint64 used = 0;
        for (const QByteArray &m : processing)
            used += m.size();
        return qMax<qint64>(0, free - used);
    }
    FilterAction evaluateFilters(const ServerMessage &m) override
    {
        return FilterAction(filterAction < 3 ? filterAction : int(m.header.size() % 3));
    }
};

inline bool knownCommand(const QByteArray &command)
{
    static const QByteArrayList words = {"USER", "PASS", "APOP", "STAT", "UIDL", "LIST",
                                         "TOP",  "RETR", "DELE", "QUIT", "STLS", "CAPA"};
    const qsizetype blank = command.indexOf(' ');
    return words.contains(blank < 0 ? command : command.first(blank));
}

// The files in dir whose names start as the session's temporary files do.
inline QStringList temporaryFiles(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("QVL*")}, QDir::Files);
}

// One check of the account, start to end, over the given pieces.
inline const char *runSession(ConnectorSession &session, ServerInfo &account, Env &env,
                              const ProcessState &state, const Input &in, const QString &tempDir)
{
    env.closed = env.sentAfterClose = false;
    env.sent.clear();
    const int activeBefore = state.ActiveConnectorSessions;
    if (!session.begin())
        return "a session could not begin on an unlocked mailbox";
    session.connected(110);
    for (qsizetype i = 0; i < in.pieces.size(); ++i) {
        session.received(in.pieces[i]);
        if (in.breakMidway && i == in.pieces.size() / 2)
            session.requestBreak(false);
        if (env.fault)
            return env.fault;
    }
    // Whatever state the replies left it in, the connection ends.
    session.timedOut();
    if (!env.closed)
        return "the session did not ask to close at its time-out";
    session.disconnected();
    if (env.fault)
        return env.fault;
    if (env.sentAfterClose)
        return "a command sent after the session asked to close";
    for (const QByteArray &command : env.sent) {
        if (!knownCommand(command))
            return "a command the session does not know";
    }
    if (session.isOpen() || account.MailboxLocked || account.SessionOpen)
        return "the mailbox is still held after the disconnect";
    if (state.ActiveConnectorSessions != activeBefore)
        return "the count of active sessions changed across a whole session";
    if (!temporaryFiles(tempDir).isEmpty())
        return "a temporary message file left behind";
    for (const QByteArray &message : env.processing) {
        // The body as taken from the stream: up to and with the first
        // terminator line; the data starts on a line of its own.
        const QByteArray data = "\r\n" + message;
        if (data.indexOf("\r\n.\r\n") != data.size() - 5)
            return "a filed message not cut at its terminator line";
    }
    return nullptr;
}

// base: a folder of the caller's, emptied here; the account's files and the
// session's temporary files go below it.
inline const char *check(const uint8_t *data, size_t size, const QString &base)
{
    const Input in = Input::parse(data, size);
    QDir(base).removeRecursively();
    const QString accountDir = base + QStringLiteral("/account");
    const QString tempDir = base + QStringLiteral("/tmp");
    QDir().mkpath(accountDir);
    QDir().mkpath(tempDir);
    // The session's temporary files go to the system's temporary folder.
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tempDir));

    // The check's own settings, log and state: one input leaves nothing for the next.
    GlobalSettings settings;
    settings.UseSessionsLimits = in.limits;
    settings.UseLimitMessCount = in.limits;
    settings.LimitNumMess = 1;
    Logs logs;
    ProcessState state;

    AccountSettings s;
    s.Name = "fuzz";
    s.Server = "pop.test";
    s.AuthType = in.apop ? AuthType::Apop : AuthType::UserPass;
    s.User = in.brokenUser ? QByteArray("me\r\nDELE 1") : QByteArray("me");
    s.Password = "secret";
    s.Directory = accountDir;
    ServerInfo account(s);
    Env env{ConnectorShared{settings, logs, settings.Stats, state}};
    env.filterAction = in.filterAction;
    // Room for messages up to about 1 MiB: larger listed sizes stop the check.
    env.free = in.shortOfSpace ? 3 * 1024 * 1024 : -1;
    const char *failure = nullptr;
    {
        ConnectorSession session(account, env);
        for (int run = 0; run < (in.secondSession ? 2 : 1) && !failure; ++run)
            failure = runSession(session, account, env, state, in, tempDir);
    }
    if (oldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", oldTmp);
    return failure;
}

} // namespace FuzzConnector
