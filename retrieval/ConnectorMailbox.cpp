// SPDX-License-Identifier: GPL-3.0-or-later
// The connector session after the login: listing, deciding on each message,
// retrieving, deleting, and logging out.
#include "ConnectorSession.h"
#include "Translation.h"

#include "GlobalSettings.h"
#include "ServerInfo.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>
#include <utility>

namespace {

// "#,##0.00"
QByteArray kilobytes(qint64 bytes)
{
    QByteArray fixed = QByteArray::number(double(bytes) / 1024.0, 'f', 2);
    const qsizetype dot = fixed.indexOf('.');
    for (qsizetype pos = dot - 3; pos > 0; pos -= 3)
        fixed.insert(pos, ',');
    return fixed;
}

// Digits up to the first byte that is not one; false when there is none or
// the value passes max.
[[nodiscard]] bool scanCount(const char *&cursor, const char *end, qint64 max, qint64 &out)
{
    const char *start = cursor;
    out = 0;
    for (; cursor < end && *cursor >= '0' && *cursor <= '9'; ++cursor) {
        out = out * 10 + (*cursor - '0');
        if (out > max)
            return false;
    }
    return cursor > start;
}

// The drop listing of STAT, RFC 1939 section 5: "+OK", the number of messages,
// and the size in octets, separated by blanks; text may follow a blank.
[[nodiscard]] bool parseDropListing(const QByteArray &reply, int &count, qint64 &size)
{
    const char *cursor = reply.constData();
    const char *end = cursor + reply.size();
    auto blanks = [&] {
        const char *start = cursor;
        while (cursor < end && (*cursor == ' ' || *cursor == '\t'))
            ++cursor;
        return cursor > start;
    };
    if (reply.size() < 3 || qstrnicmp(cursor, "+OK", 3) != 0)
        return false;
    cursor += 3;
    qint64 n = 0;
    if (!blanks() || !scanCount(cursor, end, std::numeric_limits<int>::max(), n) || !blanks() ||
        !scanCount(cursor, end, std::numeric_limits<qint64>::max() / 10, size))
        return false;
    count = int(n);
    return cursor == end || *cursor == ' ' || *cursor == '\t' || *cursor == '\r' || *cursor == '\n';
}

} // namespace

void ConnectorSession::onStat(const QByteArray &reply)
{
    int count = 0;
    qint64 size = 0;
    // Read as an empty mailbox, a reply that does not parse would drop the
    // bookkeeping of what was handled, and everything would come again.
    if (!parseDropListing(reply, count, size)) {
        protocolFault(TrDataModule("Protocol error: STAT reply does not parse: ") +
                      reply.trimmed().left(64));
        return;
    }
    m_account.StatCount = count;
    m_account.StatSize = size;
    m_env.progressChanged();
    if (count > 0) {
        log(FillPlaceholders(TrDataModule("we have %1 messages for %2 bytes"),
                             {QByteArray::number(count), QByteArray::number(size)}));
        if (stopIfBreakRequested())
            return;
        m_book->deleteSessionUidl();
        sendCommand(Phase::Uidl, "UIDL");
        return;
    }
    log(TrDataModule("mailbox is empty, end session"));
    m_book->deleteServerUidl();
    logOut();
}

void ConnectorSession::onUidl(bool error)
{
    if (error) {
        log(TrDataModule("UIDL's unavailable"));
        m_check.hasUidl = false;
        // Without unique ids a message left on the server would come again in
        // every check.
        if (keepsMail() && !m_account.KeepWithoutUidl) {
            m_account.KeepWithoutUidl = true;
            log(TrDataModule("The server has no UIDL: messages can't be kept on it, downloaded "
                             "messages are deleted"));
        }
    } else {
        m_account.KeepWithoutUidl = false;
        m_book->writeSessionUidl(m_wire.replyBuffer);
        m_check.hasUidl = true;
        log(TrDataModule("UIDL's list received"));
    }
    m_check.hasList = m_check.hasTop = true;
    m_book->setHasUidl(m_check.hasUidl);
    m_book->RotateLeftOnServer();
    m_wire.replyBuffer.clear();
    if (stopIfBreakRequested())
        return;
    m_book->deleteSessionList();
    if (error)
        m_book->deleteForDelete(); // its numbers belong to an older session
    sendCommand(Phase::List, "LIST");
}

void ConnectorSession::onList(bool error)
{
    if (error) {
        log(TrDataModule("LIST unavailable"));
        m_check.hasList = false;
    } else {
        m_book->writeSessionList(m_wire.replyBuffer);
        m_check.hasList = true;
        log(TrDataModule("LIST received"));
    }
    m_check.hasTop = true;
    m_book->setHasList(m_check.hasList);
    m_wire.replyBuffer.clear();
    if (!m_check.hasUidl && !m_check.hasList) {
        log(TrDataModule("Both UIDL and LIST unavailable. Unable to process."));
        logOut();
        return;
    }
    if (m_check.hasUidl) {
        const AccountSettings &a = m_account.Settings;
        m_book->setRetention(keepsMail() ? UidlBookkeeping::Retention(a.MessOnServer)
                                         : UidlBookkeeping::Retention::Delete,
                             a.LeaveDays, m_env.now());
        m_book->Reconcile();
        // Kept on the server, as a filter leaves a message: done with here,
        // or the check would count itself unfinished and start again at once.
        for (int n : m_book->keptNumbers()) {
            m_account.Processed += 1;
            m_account.BytesDone += m_book->MessageSize(n);
        }
    }
    if (stopIfBreakRequested())
        return;
    if (m_book->NextMessage(0) < 0) {
        log(TrDataModule("Nothing to receive."));
        finish();
        return;
    }
    m_check.messagesActive = true;
    advance();
}

// A graceful break takes effect at the decision points: the session logs out
// in order instead of going on.
bool ConnectorSession::stopIfBreakRequested()
{
    if (m_check.breakRequest == BreakRequest::None)
        return false;
    m_wire.replyBuffer.clear();
    log(TrDataModule("Break Session"));
    stop();
    return true;
}

// No message is started or decided from here on. Before the messages, the
// session logs out at once; among them, once the replies to what was already
// sent have come (advance() sees to it).
void ConnectorSession::stop()
{
    if (!m_check.messagesActive) {
        finish();
        return;
    }
    m_check.stopping = true;
    m_wire.headers.clear(); // their messages stay untouched on the server
}

// The messages after the listing: each header is decided in order, before
// anything else is done with its message; the actions go out in that order.
// One command at a time, or with pipelining a window of headers ahead and the
// bodies and deletions queued behind them.
void ConnectorSession::advance()
{
    if (!m_check.messagesActive)
        return;
    while (handling() && !m_check.stopping && !m_wire.headers.empty() && mayApply()) {
        Header next = std::move(m_wire.headers.front());
        m_wire.headers.pop_front();
        decide(next.number, std::move(next.text));
    }
    while (handling() && !m_check.stopping && mayStartNext()) {
        const int m = m_book->NextMessage(m_check.lastStarted);
        if (m < 0) {
            m_check.listingDone = true;
            break;
        }
        m_check.lastStarted = m;
        if (m_check.hasTop)
            requestHeader(m);
        else
            retrieve(m);
    }
    if (!handling() || !m_check.messagesActive || !m_check.window.isEmpty() ||
        !m_wire.headers.empty())
        return;
    if (m_check.stopping) {
        finish();
    } else if (m_check.listingDone) {
        log(TrDataModule("All received."));
        finish();
    }
}

// A decision's action may go out now. With session limits a download may end
// the session when it has been filed, so nothing of a later message is done
// before that: the session then stops exactly where it would one by one.
bool ConnectorSession::mayApply() const
{
    if (m_check.window.full())
        return false;
    return !(m_env.settings().UseSessionsLimits && m_check.window.bodiesInFlight() > 0);
}

bool ConnectorSession::mayStartNext() const
{
    if (m_check.listingDone || m_check.window.full())
        return false;
    if (!m_check.hasTop) // a body without its header is an action
        return m_wire.headers.empty() && mayApply();
    const int ahead = m_check.window.headersInFlight() + int(m_wire.headers.size());
    // The first header tells whether the server has TOP at all.
    return m_check.topConfirmed ? ahead < kHeadersAhead : ahead == 0;
}

void ConnectorSession::requestHeader(int n)
{
    sendCommand(Phase::Top, "TOP " + QByteArray::number(n) + " 0", n);
}

void ConnectorSession::onTop(int n, bool error)
{
    if (error) {
        log(TrDataModule("TOP unavailable"));
        m_check.hasTop = false;
        m_wire.replyBuffer.clear();
    } else {
        log(TrDataModule("TOP received"));
        m_check.hasTop = m_check.topConfirmed = true;
    }
    if (stopIfBreakRequested())
        return;
    if (m_check.stopping) {
        // Asked for ahead of the stop: the message waits for the next check.
        m_wire.replyBuffer.clear();
        return;
    }
    m_wire.headers.push_back({n, std::exchange(m_wire.replyBuffer, {})});
}

void ConnectorSession::decide(int n, QByteArray header)
{
    ServerMessage message;
    message.number = n;
    message.size = m_book->MessageSize(n);
    message.header = std::move(header);
    if (m_check.hasUidl)
        message.uidl = m_book->MessageUidl(n);
    applyDecision(message, reachDecision(message));
}

// Asks, in order: the marks for retrieval, the download filters, the filtering
// plug-ins while nothing decided, then every plug-in's veto of a decision.
// Changes nothing of the session; the answers are logged.
ConnectorSession::Decision ConnectorSession::reachDecision(const ServerMessage &message) const
{
    if (m_check.hasUidl && m_book->IsMarkedForRetrieval(message.uidl)) {
        log(TrDataModule("Message marked for retrieving"));
        return {};
    }
    log(TrDataModule("Processing for filters"));
    Decision decision{m_env.evaluateFilters(message), DecisionSource::DownloadFilter};
    if (decision.action == FilterAction::None && m_env.pluginCount() > 0) {
        log(TrDataModule("Checking on filtering plugins"));
        for (int i = 0; i < m_env.pluginCount(); ++i) {
            const FilterAction action = m_env.pluginFiltering(i, message);
            if (action != FilterAction::None) {
                log(FillPlaceholders(TrDataModule("plugin \"%1\" filtered message"),
                                     {m_env.pluginCaption(i)}));
                decision = {action, DecisionSource::FilteringPlugin};
                break;
            }
        }
    }
    if (decision.action != FilterAction::None && m_env.pluginCount() > 0) {
        log(TrDataModule("OnFilterEvent for plugins"));
        for (int i = 0; i < m_env.pluginCount(); ++i) {
            if (m_env.pluginOnFilterEvent(i, message, decision.source, decision.action)) {
                log(FillPlaceholders(TrDataModule("plugin \"%1\" canceled filtering"),
                                     {m_env.pluginCaption(i)}));
                decision.action = FilterAction::None;
                break;
            }
        }
    }
    return decision;
}

void ConnectorSession::applyDecision(const ServerMessage &message, Decision decision)
{
    switch (decision.action) {
    case FilterAction::Delete:
        deleteFiltered(message);
        return;
    case FilterAction::Leave:
        leaveOnServer(message);
        return;
    case FilterAction::None:
        break;
    }
    // Nothing decided, or a plug-in's number that means nothing here.
    retrieve(message.number);
}

void ConnectorSession::deleteFiltered(const ServerMessage &message)
{
    log(TrDataModule("filters: delete"));
    m_account.BytesDone += message.size;
    m_account.Processed += 1;
    m_env.progressChanged();
    StatisticsCounters &stats = m_env.statistics();
    stats.MessagesFiltered += 1;
    stats.BytesFiltered += message.size;
    if (m_check.hasUidl)
        m_book->RecordHandled(message.number);
    sendCommand(Phase::Dele, "DELE " + QByteArray::number(message.number), message.number);
}

// The message stays on the server; the Server box keeps its header.
void ConnectorSession::leaveOnServer(const ServerMessage &message)
{
    log(TrDataModule("filters: leave"));
    m_account.BytesDone += message.size;
    m_account.Processed += 1;
    if (m_book->RecordLeftOnServer(message.number)) {
        StatisticsCounters &stats = m_env.statistics();
        stats.MessagesFiltered += 1;
        stats.BytesFiltered += message.size;
    }
    QByteArray entry = "X-Quorvel-Size: " + QByteArray::number(message.size) + "\r\n";
    if (m_check.hasUidl)
        entry += "X-Quorvel-ServerUIDL: " + message.uidl + "\r\n";
    entry += message.header + "\r\n";
    if (m_env.addToServerBox(entry) < 0) {
        closeWith(TrDataModule("Error adding message to base"));
        return;
    }
    m_env.boxChanged(MailBox::Server);
}

// Before a download: room for the message in Processing, its Inbox (and Last)
// copy while the Processing one still exists, and the reserve. Short of it the
// session ends in order; nothing more is downloaded or deleted.
bool ConnectorSession::stopForSpace(int n)
{
    const qint64 size = m_book->MessageSize(n);
    const int copies = m_env.settings().SaveLastEnabled ? 3 : 2;
    const qint64 wanted = copies * size + kSpaceReserve;
    qint64 free = m_env.freeSpace();
    if (free < 0)
        return false;
    // Bodies on their way take their room in Processing as they come.
    free = qMax<qint64>(0, free - m_check.window.bodyBytesInFlight());
    if (free >= wanted)
        return false;
    // Checks resume with room for this message and a reserve more: freeing a
    // few bookkeeping files must not bring a check that stops at once again.
    m_account.SpaceWanted = wanted + kSpaceReserve;
    m_check.spaceShort = true;
    const QByteArray line = FillPlaceholders(
        TrDataModule("Not enough free space in %1: %2 bytes needed, %3 bytes free; the messages "
                     "stay on the server until there is room"),
        {QFile::encodeName(m_account.Settings.Directory), QByteArray::number(wanted),
         QByteArray::number(free)});
    m_env.log(prefix(), line, true);
    event(line);
    stop();
    return true;
}

// The counters, the progress and the body's file follow when its reply is
// the next to read (startReply()).
void ConnectorSession::retrieve(int n)
{
    const qint64 size = m_book->MessageSize(n);
    if (size > largestMessage()) {
        // Left where it is, as a filter would leave it; the others still come.
        const QByteArray line = FillPlaceholders(
            TrDataModule("Message %1 of %2 bytes is larger than the largest message allowed (%3 "
                         "bytes); it stays on the server"),
            {QByteArray::number(n), QByteArray::number(size),
             QByteArray::number(largestMessage())});
        log(line);
        event(line);
        m_account.BytesDone += size;
        m_account.Processed += 1;
        m_env.progressChanged();
        return;
    }
    if (stopForSpace(n))
        return;
    if (sendCommand(Phase::Retr, "RETR " + QByteArray::number(n), n, m_book->MessageSize(n)))
        log(TrDataModule("...message body suppressed"));
}

void ConnectorSession::onRetrRefused(int n)
{
    // Nothing of the message came; it is still on the server. A server
    // that lists a number it does not have refuses it in every session:
    // skipped, it keeps neither the other messages nor the leftovers'
    // deletion from happening.
    m_account.Retrieved -= 1;
    m_env.progressChanged();
    const QByteArray uid = m_check.hasUidl ? m_book->MessageUidl(n) : QByteArray();
    const QByteArray key = uid.isEmpty() ? '#' + QByteArray::number(n) : uid;
    if (!m_refusedLogged.contains(key)) {
        if (m_refusedLogged.size() >= kMaxRefusedLogged)
            m_refusedLogged.clear();
        m_refusedLogged.insert(key);
        const QByteArray line = FillPlaceholders(
            TrDataModule("Error retrieve message %1 (%2); skipped in this session"),
            {QByteArray::number(n), uid.isEmpty() ? QByteArray("no UIDL") : uid});
        log(line);
        event(line);
    }
    stopIfBreakRequested();
}

void ConnectorSession::onRetr(int n, bool error)
{
    if (error) {
        onRetrRefused(n);
        return;
    }
    // The file is kept open for the next body. Cut to this body's length (an
    // earlier one may have been longer), its buffer written, before the store
    // reads it by name.
    const QString path = m_tempFile ? m_tempFile->fileName() : QString();
    if (!m_tempFile || !m_tempFile->resize(m_tempFile->pos()) || !m_tempFile->flush()) {
        closeWith(TrDataModule("Error writing to temporary file"));
        return;
    }
    log(TrDataModule("message received"));
    log(TrDataModule("Importing message to database..."));
    const qint64 size = QFileInfo(path).size();
    if (m_env.addToProcessing(path) < 0) {
        // The temporary file stays: it holds the only local copy.
        m_tempFile->close();
        m_tempFile.reset();
        closeWith(TrDataModule("Error adding message to base"));
        return;
    }
    m_env.boxChanged(MailBox::Processing);
    StatisticsCounters &stats = m_env.statistics();
    stats.MessagesIn += 1;
    stats.BytesIn += size;
    // Recorded right after filing, so that a crash between the two is the only
    // way a message can be filed twice.
    const bool duplicate = m_check.hasUidl && m_book->isDuplicateUid(m_book->MessageUidl(n));
    // Kept on the server by the account's choice; a uid listed twice can't
    // tell its messages apart later, so that one goes as usual.
    const bool retained = m_check.hasUidl && keepsMail() && !duplicate;
    bool recorded = true;
    if (retained)
        recorded = m_book->RecordRetained(n);
    else if (m_check.hasUidl)
        m_book->RecordHandled(n, true);
    log(TrDataModule("Session statistics: ") + sessionFigures());
    m_wire.replyBuffer.clear();
    if (stopIfBreakRequested())
        return;
    if (!recorded) {
        // Every further download would come again in the next check.
        const QByteArray line = TrDataModule(
            "Can't record a message kept on the server; no more messages are downloaded now");
        log(line);
        event(line);
        stop();
        return;
    }
    // Filed after the stop: the next check deletes it as a leftover.
    if (m_check.stopping)
        return;
    if (m_env.settings().UseSessionsLimits && limitReached()) {
        const qint64 secs = m_account.SessionStart.secsTo(QDateTime::currentDateTime());
        const QByteArray line =
            FillPlaceholders(TrDataModule("Limit reached: %1, session time: %2"),
                             {sessionFigures(), QTime(0, 0)
                                                    .addSecs(int(qMin<qint64>(secs, 86399)))
                                                    .toString(QStringLiteral("HH:mm:ss"))
                                                    .toLatin1()});
        log(line);
        event(line);
        if (retained) {
            stop();
            return;
        }
        // A message under a uid listed twice is no leftover of the next
        // session: left undeleted it would be the first download of every one.
        if (duplicate)
            sendCommand(Phase::Dele, "DELE " + QByteArray::number(n), n);
        stop();
        return;
    }
    if (!retained)
        sendCommand(Phase::Dele, "DELE " + QByteArray::number(n), n);
}

bool ConnectorSession::keepsMail() const
{
    const int mode = m_account.Settings.MessOnServer;
    return mode == int(UidlBookkeeping::Retention::Always) ||
           mode == int(UidlBookkeeping::Retention::ForDays);
}

QByteArray ConnectorSession::sessionFigures() const
{
    return FillPlaceholders(TrDataModule("%1 messages received for %2 bytes (%3k)"),
                            {QByteArray::number(m_account.Retrieved),
                             QByteArray::number(m_account.BytesRetrieved),
                             kilobytes(m_account.BytesRetrieved)});
}

bool ConnectorSession::limitReached() const
{
    const GlobalSettings &s = m_env.settings();
    if (s.UseLimitMessCount && m_account.Retrieved >= s.LimitNumMess)
        return true;
    static constexpr qint64 kUnits[] = {1, 1024, 1048576};
    if (s.UseLimitReceivedSize &&
        m_account.BytesRetrieved >= qint64(s.LimitSize) * kUnits[qBound(0, s.LimitSizeUnit, 2)])
        return true;
    if (s.UseLimitSessionTime && m_account.SessionStart.secsTo(QDateTime::currentDateTime()) >=
                                     QTime(0, 0).secsTo(s.LimitTime))
        return true;
    return false;
}

void ConnectorSession::onDele(bool error)
{
    log(error ? TrDataModule("Error deleting message") : TrDataModule("message deleted"));
    stopIfBreakRequested();
}

void ConnectorSession::onDeleOld(bool error)
{
    log(error ? TrDataModule("Error deleting message") : TrDataModule("message deleted"));
    sendLeftoverDeletes();
    if (!handling() || !m_check.leftoversDone)
        return;
    if (m_check.window.awaits(Phase::DeleOld))
        return;
    log(TrDataModule("All old messages deleted."));
    finish();
}

// The leftovers of earlier sessions, in order; with pipelining several at once.
void ConnectorSession::sendLeftoverDeletes()
{
    while (handling() && !m_check.leftoversDone && !m_check.window.full()) {
        const int m = m_book->NextOldDelete(m_check.lastLeftover);
        if (m < 0) {
            m_check.leftoversDone = true;
            return;
        }
        m_check.lastLeftover = m;
        deleteLeftover(m);
    }
}

void ConnectorSession::onQuit()
{
    m_account.Status = "Disconnect";
    log(TrDataModule("Quit accepted"));
    event(TrDataModule("Session completed successfully"));
    closeConnection();
    m_book->DropOldLeftOnServer();
}

// Logging out: the leftovers of earlier sessions are deleted first.
void ConnectorSession::finish()
{
    m_check.messagesActive = false;
    // The server deletes at QUIT, and leftovers are deleted from here on:
    // everything filed must be on disk for good before either.
    if (!m_env.syncStores()) {
        closeWith(TrDataModule("Can't save received messages to disk; they stay on the server"));
        return;
    }
    const int m = m_book->NextOldDelete(0);
    if (m < 0) {
        m_book->deleteSessionUidl();
        m_book->deleteForDelete();
        m_book->deleteSessionList();
        logOut();
        return;
    }
    m_check.lastLeftover = m;
    m_check.leftoversDone = false;
    deleteLeftover(m);
    sendLeftoverDeletes();
}

void ConnectorSession::deleteLeftover(int m)
{
    sendCommand(Phase::DeleOld, "DELE " + QByteArray::number(m), m);
}

void ConnectorSession::logOut()
{
    m_account.Status = "Log out";
    sendCommand(Phase::Quit, "QUIT");
}
