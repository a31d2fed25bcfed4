// The connector session after the login: listing, deciding on each message,
// retrieving, deleting, and logging out.
#include "ConnectorSession.h"

#include "GlobalSettings.h"
#include "ServerInfo.h"
#include "Translation.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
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

} // namespace

void ConnectorSession::onStat(const QByteArray &reply)
{
    int count = 0;
    long long size = 0;
    const QByteArray rest = reply.mid(4);
    std::sscanf(rest.constData(), "%d %lld", &count, &size);
    m_account.StatCount = count;
    m_account.StatSize = size;
    m_env.progressChanged();
    if (count > 0) {
        log(FillPlaceholders(TrDataModule("we have %1 messages for %2 bytes"),
                             {QByteArray::number(count), QByteArray::number(size)}));
        if (stopIfBreakRequested())
            return;
        m_book->deleteSessionUidl();
        sendMultiLine(Phase::Uidl, "UIDL");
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
        m_hasUidl = false;
    } else {
        m_book->writeSessionUidl(m_replyBuffer);
        m_hasUidl = true;
        log(TrDataModule("UIDL's list received"));
    }
    m_hasList = m_hasTop = true;
    m_book->setHasUidl(m_hasUidl);
    m_book->RotateLeftOnServer();
    m_replyBuffer.clear();
    if (stopIfBreakRequested())
        return;
    m_book->deleteSessionList();
    if (error)
        m_book->deleteForDelete(); // its numbers belong to an older session
    sendMultiLine(Phase::List, "LIST");
}

void ConnectorSession::onList(bool error)
{
    if (error) {
        log(TrDataModule("LIST unavailable"));
        m_hasList = false;
    } else {
        m_book->writeSessionList(m_replyBuffer);
        m_hasList = true;
        log(TrDataModule("LIST received"));
    }
    m_hasTop = true;
    m_book->setHasList(m_hasList);
    m_replyBuffer.clear();
    if (!m_hasUidl && !m_hasList) {
        log(TrDataModule("Both UIDL and LIST unavailable. Unable to process."));
        logOut();
        return;
    }
    if (m_hasUidl)
        m_book->Reconcile();
    if (stopIfBreakRequested())
        return;
    const int n = m_book->NextMessage(0);
    if (n < 0) {
        log(TrDataModule("Nothing to receive."));
        finish();
        return;
    }
    requestHeader(n);
}

// A graceful break takes effect at the decision points: the session logs out
// in order instead of going on.
bool ConnectorSession::stopIfBreakRequested()
{
    if (m_break == BreakRequest::None)
        return false;
    m_replyBuffer.clear();
    log(TrDataModule("Break Session"));
    finish();
    return true;
}

void ConnectorSession::requestHeader(int n)
{
    m_account.Status = "Header #" + QByteArray::number(n);
    sendMultiLine(Phase::Top, "TOP " + QByteArray::number(n) + " 0");
}

void ConnectorSession::onTop(bool error)
{
    if (error) {
        log(TrDataModule("TOP unavailable"));
        m_hasTop = false;
        m_replyBuffer.clear();
    } else {
        log(TrDataModule("TOP received"));
        m_hasTop = true;
    }
    const int n = numberInLastCommand();
    if (stopIfBreakRequested())
        return;
    decide(n, std::exchange(m_replyBuffer, {}));
}

void ConnectorSession::decide(int n, const QByteArray &header)
{
    Candidate message;
    message.number = n;
    message.size = m_book->MessageSize(n);
    if (m_hasUidl)
        message.uidl = m_book->MessageUidl(n);
    applyDecision(message, header, reachDecision(message, header));
}

// Asks, in order: the marks for retrieval, the download filters, the filtering
// plug-ins while nothing decided, then every plug-in's veto of a decision.
// Changes nothing of the session; the answers are logged.
ConnectorSession::Decision ConnectorSession::reachDecision(const Candidate &message,
                                                           const QByteArray &header) const
{
    if (m_hasUidl && m_book->IsMarkedForRetrieval(message.uidl)) {
        log(TrDataModule("Message marked for retrieving"));
        return {};
    }
    log(TrDataModule("Processing for filters"));
    Decision decision{m_env.evaluateFilters(header, message.size), DecisionSource::DownloadFilter};
    if (decision.action == FilterAction::None && m_env.pluginCount() > 0) {
        log(TrDataModule("Checking on filtering plugins"));
        for (int i = 0; i < m_env.pluginCount(); ++i) {
            const FilterAction action = m_env.pluginFiltering(i, header, message.size);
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
            if (m_env.pluginOnFilterEvent(i, decision.source, header, message.size, decision.action,
                                          message.uidl)) {
                log(FillPlaceholders(TrDataModule("plugin \"%1\" canceled filtering"),
                                     {m_env.pluginCaption(i)}));
                decision.action = FilterAction::None;
                break;
            }
        }
    }
    return decision;
}

void ConnectorSession::applyDecision(const Candidate &message, const QByteArray &header,
                                     Decision decision)
{
    switch (decision.action) {
    case FilterAction::Delete:
        deleteFiltered(message);
        return;
    case FilterAction::Leave:
        leaveOnServer(message, header);
        return;
    case FilterAction::None:
        break;
    }
    // Nothing decided, or a plug-in's number that means nothing here.
    retrieve(message.number);
}

void ConnectorSession::deleteFiltered(const Candidate &message)
{
    log(TrDataModule("filters: delete"));
    m_account.Status = "Delete #" + QByteArray::number(message.number);
    m_account.BytesDone += message.size;
    m_account.Processed += 1;
    m_env.progressChanged();
    StatisticsCounters &stats = m_env.statistics();
    stats.MessagesFiltered += 1;
    stats.BytesFiltered += message.size;
    if (m_hasUidl)
        m_book->RecordHandled(message.number);
    sendCommand(Phase::Dele, "DELE " + QByteArray::number(message.number));
}

// The message stays on the server; the Server box keeps its header.
void ConnectorSession::leaveOnServer(const Candidate &message, const QByteArray &header)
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
    if (m_hasUidl)
        entry += "X-Quorvel-ServerUIDL: " + message.uidl + "\r\n";
    entry += header + "\r\n";
    if (m_env.addToServerBox(entry) < 0) {
        closeWith(TrDataModule("Error adding message to base"));
        return;
    }
    m_env.boxChanged(MailBox::Server);
    const int next = m_book->NextMessage(message.number);
    if (next < 0) {
        log(TrDataModule("All received."));
        finish();
        return;
    }
    requestHeader(next);
}

// Before a download: room for the message in Processing, its Inbox (and Last)
// copy while the Processing one still exists, and the reserve. Short of it the
// session ends in order; nothing more is downloaded or deleted.
bool ConnectorSession::stopForSpace(int n)
{
    const qint64 size = m_book->MessageSize(n);
    const int copies = m_env.settings().SaveLastEnabled ? 3 : 2;
    const qint64 wanted = copies * size + kSpaceReserve;
    const qint64 free = m_env.freeSpace();
    if (free < 0 || free >= wanted)
        return false;
    // Checks resume with room for this message and a reserve more: freeing a
    // few bookkeeping files must not bring a check that stops at once again.
    m_account.SpaceWanted = wanted + kSpaceReserve;
    m_spaceShort = true;
    const QByteArray line =
        "Not enough free space in " + QFile::encodeName(m_account.Settings.Directory) + ": " +
        QByteArray::number(wanted) + " bytes needed, " + QByteArray::number(free) +
        " bytes free; the messages stay on the server until there is room";
    m_env.log(prefix(), line, true);
    event(line);
    finish();
    return true;
}

void ConnectorSession::retrieve(int n)
{
    if (stopForSpace(n))
        return;
    ServerInfo &a = m_account;
    a.Status = "Receive #" + QByteArray::number(n);
    a.Processed += 1;
    a.Retrieved += 1;
    a.CurrentSize = m_book->MessageSize(n);
    a.CurrentReceived = 0;
    m_env.progressChanged();

    m_tempFile = m_env.createTemporaryFile();
    if (!m_tempFile) {
        closeWith(TrDataModule("Can't create temporary file"));
        return;
    }
    sendMultiLine(Phase::Retr, "RETR " + QByteArray::number(n));
    log(TrDataModule("...message body suppressed"));
}

void ConnectorSession::onRetr(bool error)
{
    const QString path = m_tempFile ? m_tempFile->fileName() : QString();
    if (m_tempFile)
        m_tempFile->close();
    m_tempFile.reset();
    const int n = numberInLastCommand();
    if (error) {
        // Nothing of the message came; it is still on the server.
        if (!path.isEmpty())
            QFile::remove(path);
        closeWith(TrDataModule("Error retrieve message"));
        return;
    }
    log(TrDataModule("message received"));
    log(TrDataModule("Importing message to database..."));
    const qint64 size = QFileInfo(path).size();
    if (m_env.addToProcessing(path) < 0) {
        // The temporary file stays: it holds the only local copy.
        closeWith(TrDataModule("Error adding message to base"));
        return;
    }
    m_env.boxChanged(MailBox::Processing);
    StatisticsCounters &stats = m_env.statistics();
    stats.MessagesIn += 1;
    stats.BytesIn += size;
    // Recorded right after filing, so that a crash between the two is the only
    // way a message can be filed twice.
    if (m_hasUidl)
        m_book->RecordHandled(n);
    QFile::remove(path);
    log(TrDataModule("Session statistics: ") + sessionFigures());
    m_replyBuffer.clear();
    if (stopIfBreakRequested())
        return;
    if (m_env.settings().UseSessionsLimits && limitReached()) {
        const qint64 secs = m_account.SessionStart.secsTo(QDateTime::currentDateTime());
        const QByteArray line = "Limit reached: " + sessionFigures() + ", session time: " +
                                QTime(0, 0)
                                    .addSecs(int(qMin<qint64>(secs, 86399)))
                                    .toString(QStringLiteral("HH:mm:ss"))
                                    .toLatin1();
        log(line);
        event(line);
        finish();
        return;
    }
    m_account.Status = "Delete #" + QByteArray::number(n);
    sendCommand(Phase::Dele, "DELE " + QByteArray::number(n));
}

QByteArray ConnectorSession::sessionFigures() const
{
    return QByteArray::number(m_account.Retrieved) + " messages received for " +
           QByteArray::number(m_account.BytesRetrieved) + " bytes (" +
           kilobytes(m_account.BytesRetrieved) + "k)";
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
    const int n = numberInLastCommand();
    if (m_phase == Phase::DeleOld) {
        const int m = m_book->NextOldDelete(n);
        if (m < 0) {
            log(TrDataModule("All old messages deleted."));
            finish();
            return;
        }
        deleteLeftover(m);
        return;
    }
    if (stopIfBreakRequested())
        return;
    const int m = m_book->NextMessage(n);
    if (m < 0) {
        log(TrDataModule("All received."));
        finish();
        return;
    }
    if (m_hasTop)
        requestHeader(m);
    else
        retrieve(m);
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
    deleteLeftover(m);
}

void ConnectorSession::deleteLeftover(int m)
{
    m_account.Status = "Delete #" + QByteArray::number(m);
    sendCommand(Phase::DeleOld, "DELE " + QByteArray::number(m));
}

void ConnectorSession::logOut()
{
    m_account.Status = "Log out";
    sendCommand(Phase::Quit, "QUIT");
}
