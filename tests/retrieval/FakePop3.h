// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An in-memory POP3 maildrop and a connector environment that records what the
// session does, so that sessions run without sockets and with any split of the
// server's bytes.
#include "ConnectorEnvironment.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QSet>
#include <algorithm>
#include <functional>

struct FakeMessage
{
    QByteArray uidl;
    QByteArray text; // as a maildrop holds it: CR LF lines, not dot-stuffed
};

class FakePop3
{
public:
    QList<FakeMessage> messages;
    QByteArray greeting = "+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>\r\n";
    QByteArray user = "me";
    QByteArray password = "secret";
    bool noUidl = false;
    bool noList = false;
    bool noTop = false;
    bool refuseRetr = false;
    QList<QByteArray> refusedUids; // RETR of these is refused, as of a number not there
    bool noDotStuffing = false;    // bodies go out with their "." lines as they are
    int listSizeOverride = -1;     // >= 0: LIST gives this size for every message
    int refuseDele = 0;            // answer "-ERR" to this many DELE commands
    bool refuseStls = false;
    // The CAPA reply's capability lines; empty: CAPA is refused as by a
    // server without extensions.
    QByteArrayList capabilities;
    QByteArray afterStls; // bytes slipped in behind the "+OK" to STLS
    QByteArray passReply; // non-empty: PASS is answered with this
    QList<QByteArray> commands;

    QByteArray reply(const QByteArray &line);
    // Messages still there after a QUIT that committed the deletions.
    int remaining() const { return int(messages.size()); }
    // The connection dropped without QUIT: nothing it deleted is gone.
    void dropConnection() { m_deleted.clear(); }

private:
    QByteArray stuffed(const QByteArray &text) const;
    QByteArray digest(const QByteArray &stamp) const;
    int number(const QByteArray &line) const;
    QSet<int> m_deleted;
};

class RecordingEnv : public ConnectorEnvironment
{
public:
    // shared: the test's own settings, log, counters and state.
    explicit RecordingEnv(const ConnectorShared &shared) : ConnectorEnvironment(shared) {}

    FakePop3 *server = nullptr;
    QList<QByteArray> sent;    // commands without CR LF
    QByteArray pendingReplies; // server bytes not yet delivered
    // Commands sent while the reply to an earlier one had not been delivered:
    // 0 for a session that waits for each reply.
    int sentAhead = 0;
    QList<QByteArray> processing; // files added to Processing, their bytes
    QList<QByteArray> serverBox;
    QList<QByteArray> events;
    int syncs = 0;
    int syncsBeforeQuit = -1;
    bool closed = false;
    bool rejectStore = false;
    bool queued = false;
    bool queueActive = false;
    int endActions = 0;
    int tlsStarts = 0;
    bool tlsAvailable = true;
    std::function<FilterAction(const QByteArray &, qint64)> filter;

    void send(const QByteArray &bytes) override
    {
        QByteArray cmd = bytes;
        cmd.chop(2);
        sent.append(cmd);
        if (!pendingReplies.isEmpty())
            ++sentAhead;
        if (cmd == "QUIT")
            syncsBeforeQuit = syncs;
        if (server)
            pendingReplies += server->reply(cmd);
    }
    void close() override { closed = true; }
    bool startTls() override
    {
        ++tlsStarts;
        return tlsAvailable;
    }
    int addToProcessing(const QString &file) override
    {
        if (rejectStore)
            return -1;
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        processing.append(f.readAll());
        return int(processing.size()) - 1;
    }
    int addToServerBox(const QByteArray &entry) override
    {
        serverBox.append(entry);
        return int(serverBox.size()) - 1;
    }
    void emptyServerBox() override { serverBox.clear(); }
    bool syncStores() override
    {
        ++syncs;
        return true;
    }
    int inboxCount() override { return int(processing.size()); }
    // Free bytes of the boxes' disk; every filed message takes its size.
    qint64 free = -1;
    qint64 freeSpace() override
    {
        qint64 used = 0;
        for (const QByteArray &m : processing)
            used += m.size();
        return free < 0 ? -1 : std::max<qint64>(0, free - used);
    }
    FilterAction evaluateFilters(const ServerMessage &m) override
    {
        return filter ? filter(m.header, m.size) : FilterAction::None;
    }
    void dequeue() override { queued = queueActive = false; }
    void setQueueActive(bool active) override
    {
        if (active)
            queued = true;
        queueActive = active;
    }
    void addEvent(const QByteArray &text) override { events.append(text); }

    // Filtering plug-ins "p0", "p1", ...: each answers Filtering with its
    // number here (any number, as a plug-in may); those in vetoes cancel.
    QList<int> pluginAnswers;
    QList<int> vetoes;
    // Every OnFilterEvent call: "plug-in:source:action:uidl".
    QList<QByteArray> filterEvents;
    int pluginCount() override { return int(pluginAnswers.size()); }
    QByteArray pluginCaption(int plugin) override { return 'p' + QByteArray::number(plugin); }
    FilterAction pluginFiltering(int plugin, const ServerMessage &) override
    {
        return FilterAction(pluginAnswers.value(plugin));
    }
    bool pluginOnFilterEvent(int plugin, const ServerMessage &m, DecisionSource source,
                             FilterAction action) override
    {
        filterEvents.append(QByteArray::number(plugin) + ':' + QByteArray::number(int(source)) +
                            ':' + QByteArray::number(int(action)) + ':' + m.uidl);
        return vetoes.contains(plugin);
    }
};
