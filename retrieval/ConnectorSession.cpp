#include "ConnectorSession.h"

#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "ServerInfo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cstdio>

namespace {

constexpr QByteArrayView kTerminator = "\r\n.\r\n";

QByteArray firstWord(const QByteArray &reply)
{
    const QByteArray t = reply.trimmed();
    qsizetype end = 0;
    while (end < t.size() && t[end] != ' ' && t[end] != '\r' && t[end] != '\n')
        ++end;
    return t.left(end);
}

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

ConnectorSession::ConnectorSession(ServerInfo &account, ConnectorEnvironment &env)
    : m_account(account), m_env(env)
{
}

ConnectorSession::~ConnectorSession()
{
    if (m_tempFile)
        m_tempFile->close();
}

QByteArray ConnectorSession::prefix() const
{
    return '<' + m_account.Settings.Name + ">:";
}

void ConnectorSession::log(const QByteArray &text, const char *suffix)
{
    Logs::instance().write(LogKind::Connector, prefix() + suffix, text);
}

void ConnectorSession::event(const QByteArray &text)
{
    m_env.addEvent(text);
}

void ConnectorSession::setCommandMode(bool on)
{
    m_commandMode = on;
    log(on ? "Setting Command mode" : "Setting Receiving mode");
}

bool ConnectorSession::begin()
{
    if (m_account.MailboxLocked) {
        log("Mailbox is locked out, can't start mailcheck");
        return false;
    }
    log("Start checking mail");
    m_account.MailboxLocked = true;
    log("Locking mailbox");
    setCommandMode(true);

    m_in.clear();
    m_replyBuffer.clear();
    m_tail.clear();
    m_lastCommand.clear();
    m_greeting.clear();
    m_encrypted = m_awaitingTls = m_unverified = false;
    m_breakRequested = m_immediateBreak = m_loginSent = m_expectStatus = m_tolerateError =
        m_bodyToFile = false;
    m_hasUidl = m_hasList = m_hasTop = false;
    m_oldDeletePhase = 0;
    m_readBusy = m_closing = m_connected = false;
    m_tempFile.reset();
    m_book = std::make_unique<UidlBookkeeping>(m_account.Settings.Directory, prefix());

    ServerInfo &a = m_account;
    a.Status = "Idle";
    a.StatCount = a.Processed = a.Retrieved = 0;
    a.ProcessedByWorker = 0;
    a.StatSize = a.CurrentSize = a.BytesDone = a.BytesRetrieved = a.CurrentReceived = 0;

    m_env.setQueueActive(true);
    m_env.queueChanged();
    m_sessionStart = QDateTime::currentDateTime();
    m_open = true;
    m_env.startProcessingThread();
    return true;
}

void ConnectorSession::lookingUp()
{
    log("Lookup " + m_account.Settings.Server);
    m_account.Status = "Lookup server";
    m_env.progressChanged();
}

void ConnectorSession::connecting(quint16 port)
{
    log("Connecting to " + m_account.Settings.Server + ':' + QByteArray::number(port));
    m_account.Status = "Connecting to server";
    m_env.progressChanged();
    GlobalSettings::instance().Stats.ConnectionsOut += 1;
}

void ConnectorSession::connected(quint16 port)
{
    log("Connected to " + m_account.Settings.Server + ':' + QByteArray::number(port));
    m_account.Status = "Awaiting for response";
    m_env.progressChanged();
    if (!m_connected) {
        m_connected = true;
        ProcessState::instance().ActiveConnectorSessions += 1;
    }
    m_env.statusChanged();
}

void ConnectorSession::sendCommand(const QByteArray &text)
{
    // A user name or password with a line break would smuggle a second command
    // to the server.
    if (text.contains('\r') || text.contains('\n') || text.contains('\0')) {
        closeWith("Refusing to send a command that contains a line break");
        return;
    }
    m_env.send(text + "\r\n");
    m_lastCommand = text;
    log(text.startsWith("PASS ") ? QByteArray("PASS ***") : text, " >>");
}

void ConnectorSession::sendMultiLine(const QByteArray &text)
{
    m_replyBuffer.clear();
    setCommandMode(false);
    m_expectStatus = true;
    m_tolerateError = true;
    sendCommand(text);
}

void ConnectorSession::closeWith(const QByteArray &logAndEvent)
{
    log(logAndEvent);
    event(logAndEvent);
    if (!m_closing) {
        m_closing = true;
        m_env.close();
    }
}

void ConnectorSession::received(const QByteArray &bytes)
{
    if (!m_open || m_closing)
        return;
    if (!bytes.isEmpty() && !(!m_commandMode && m_bodyToFile))
        log(bytes, " <<");
    m_in += bytes;
    // The environment may call back into the session (a plug-in pumping events);
    // the outer call takes whatever arrives meanwhile.
    if (m_readBusy)
        return;
    m_readBusy = true;
    processInput();
    m_readBusy = false;
}

void ConnectorSession::processInput()
{
    if (m_awaitingTls && !m_in.isEmpty()) {
        closeWith("TLS error: server sent data after accepting STLS");
        return;
    }
    while (m_open && !m_closing) {
        if (m_commandMode) {
            const qsizetype end = m_in.indexOf('\n');
            if (end < 0) {
                if (m_in.size() > kMaxReplyLine)
                    closeWith("Server reply line too long");
                return;
            }
            const QByteArray reply = m_in.left(end + 1);
            m_in.remove(0, end + 1);
            handleReply(reply);
        } else if (m_expectStatus) {
            if (!takeStatusLine())
                return;
        } else if (!takeData()) {
            return;
        }
    }
}

bool ConnectorSession::takeStatusLine()
{
    const qsizetype end = m_in.indexOf('\n');
    if (end < 0) {
        if (m_in.size() > kMaxReplyLine)
            closeWith("Server reply line too long");
        return false;
    }
    m_expectStatus = false;
    if (firstWord(m_in.left(end + 1)).compare("-ERR", Qt::CaseInsensitive) == 0) {
        // The error line stays to be judged as a one-line reply.
        setCommandMode(true);
        return true;
    }
    m_in.remove(0, end + 1);
    // The data starts at a line start: an empty listing is just ".\r\n".
    m_tail = "\r\n";
    return true;
}

bool ConnectorSession::takeData()
{
    const QByteArray window = m_tail + m_in;
    const qsizetype at = window.indexOf(kTerminator);
    const qsizetype taken = at < 0 ? m_in.size() : at + kTerminator.size() - m_tail.size();
    const QByteArray part = m_in.left(taken);
    m_in.remove(0, taken);
    m_tail = (m_tail + part).right(kTerminator.size() - 1);

    if (m_bodyToFile) {
        if (m_tempFile->write(part) != part.size()) {
            closeWith("Error writing to temporary file");
            return false;
        }
        const qint64 length = m_tempFile->pos();
        m_account.BytesDone += length - m_account.CurrentReceived;
        m_account.BytesRetrieved += length - m_account.CurrentReceived;
        m_account.CurrentReceived = length;
        m_env.progressChanged();
    } else {
        m_replyBuffer += part;
        if (m_replyBuffer.size() > kMaxReplyBuffer) {
            closeWith("Server reply too long");
            return false;
        }
    }
    if (at < 0)
        return false;
    if (!m_bodyToFile)
        m_replyBuffer.chop(3); // the ".\r\n" line; the data keeps its last CR LF
    setCommandMode(true);
    handleReply("+OK\r\n");
    return true;
}

void ConnectorSession::handleReply(const QByteArray &reply)
{
    if (m_lastCommand == "STLS") {
        onStls(reply, firstWord(reply).compare("+OK", Qt::CaseInsensitive) != 0);
        return;
    }
    if (firstWord(reply).compare("+OK", Qt::CaseInsensitive) != 0) {
        const QByteArray text = "Server reports error: " + reply.trimmed();
        if (!m_tolerateError) {
            closeWith(text);
            return;
        }
        log(text);
        m_tolerateError = false;
        dispatch(reply, true);
        return;
    }
    dispatch(reply, false);
}

void ConnectorSession::dispatch(const QByteArray &reply, bool error)
{
    const QByteArray key = m_lastCommand.left(4);
    if (key.isEmpty())
        onGreeting(reply);
    else if (key == "USER")
        sendPassword();
    else if (key == "PASS" || key == "APOP")
        onLoggedIn();
    else if (key == "STAT")
        onStat(reply);
    else if (key == "UIDL")
        onUidl(error);
    else if (key == "LIST")
        onList(error);
    else if (key == "TOP ")
        onTop(error);
    else if (key == "RETR")
        onRetr(error);
    else if (key == "DELE")
        onDele(error);
    else if (key == "QUIT")
        onQuit();
}

void ConnectorSession::onGreeting(const QByteArray &reply)
{
    m_greeting = reply.trimmed();
    const int security = m_account.Settings.Security;
    if (security == 1 && !m_encrypted) {
        // Only a socket that skipped the handshake gets here; never log in on it.
        closeWith("TLS error: greeting received on a connection that is not encrypted");
        return;
    }
    if (security == 2) {
        m_account.Status = "Start TLS";
        sendCommand("STLS");
        return;
    }
    logIn();
}

void ConnectorSession::onStls(const QByteArray &reply, bool error)
{
    if (error) {
        // Falling back to a clear connection would give the password away.
        closeWith("TLS error: server refuses STLS, not logging in: " + reply.trimmed());
        return;
    }
    if (!m_in.isEmpty()) {
        // Bytes sent before the handshake would pass as encrypted replies.
        closeWith("TLS error: server sent data after accepting STLS");
        return;
    }
    m_awaitingTls = true;
    if (!m_env.startTls())
        closeWith("TLS error: this connection can't start TLS");
}

bool ConnectorSession::certificateErrors(const QByteArray &errors)
{
    if (!m_open || m_closing)
        return false;
    if (m_account.Settings.VerifyCertificate) {
        closeWith("TLS error: certificate not accepted: " + errors);
        return false;
    }
    m_unverified = true;
    log("Certificate not verified (verification is off): " + errors);
    return true;
}

void ConnectorSession::encrypted(const QByteArray &cipher)
{
    if (!m_open || m_closing || m_encrypted)
        return;
    const int security = m_account.Settings.Security;
    if (security == 0 || (security == 2 && !m_awaitingTls)) {
        closeWith("TLS error: handshake that was not asked for");
        return;
    }
    m_encrypted = true;
    log("TLS established: " + cipher);
    if (!m_account.Settings.VerifyCertificate && !m_unverified)
        log("Certificate not verified (verification is off)");
    if (m_awaitingTls) {
        m_awaitingTls = false;
        logIn();
    }
}

void ConnectorSession::logIn()
{
    m_account.Status = "Authentification";
    const AccountSettings &s = m_account.Settings;
    if (s.AuthType == 0) {
        sendCommand("USER " + s.User);
    } else if (s.AuthType == 1) {
        const QByteArray &greeting = m_greeting;
        QByteArray stamp = greeting;
        const qsizetype open = greeting.lastIndexOf('<');
        if (open >= 0) {
            const qsizetype close = greeting.indexOf('>', open);
            stamp = close < 0 ? greeting.mid(open) : greeting.mid(open, close - open + 1);
        }
        const QByteArray digest =
            QCryptographicHash::hash(stamp + s.Password, QCryptographicHash::Md5).toHex();
        sendCommand("APOP " + s.User + ' ' + digest);
        m_loginSent = true;
    } else {
        Logs::instance().write(LogKind::Connector,
                               prefix() + " error: AuthType=" + QByteArray::number(s.AuthType) +
                                   " is unknown");
        m_account.Status = "Log out";
        sendCommand("QUIT");
    }
}

void ConnectorSession::sendPassword()
{
    m_account.Status = "Send password";
    sendCommand("PASS " + m_account.Settings.Password);
    m_loginSent = true;
}

void ConnectorSession::onLoggedIn()
{
    m_env.emptyServerBox();
    m_env.boxChanged(2);
    if (m_env.pluginCount() > 0) {
        log("Notifying plugins about start checking mail");
        for (int i = 0; i < m_env.pluginCount(); ++i)
            m_env.pluginBeginCheck(i);
    }
    m_account.Status = "Get mailbox info";
    sendCommand("STAT");
}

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
        log("we have " + QByteArray::number(count) + " messages for " + QByteArray::number(size) +
            " bytes");
        if (m_breakRequested) {
            log("Break Session");
            finish();
            return;
        }
        m_book->deleteSessionUidl();
        sendMultiLine("UIDL");
        return;
    }
    log("mailbox is empty, end session");
    m_book->deleteServerUidl();
    m_account.Status = "Log out";
    sendCommand("QUIT");
}

void ConnectorSession::onUidl(bool error)
{
    if (error) {
        log("UIDL's unavailable");
        m_hasUidl = false;
    } else {
        m_book->writeSessionUidl(m_replyBuffer);
        m_hasUidl = true;
        log("UIDL's list received");
    }
    m_hasList = m_hasTop = true;
    m_book->setHasUidl(m_hasUidl);
    m_book->RotateLeftOnServer();
    m_replyBuffer.clear();
    if (m_breakRequested) {
        log("Break Session");
        finish();
        return;
    }
    m_book->deleteSessionList();
    if (error)
        m_book->deleteForDelete(); // its numbers belong to an older session
    sendMultiLine("LIST");
}

void ConnectorSession::onList(bool error)
{
    if (error) {
        log("LIST unavailable");
        m_hasList = false;
    } else {
        m_book->writeSessionList(m_replyBuffer);
        m_hasList = true;
        log("LIST received");
    }
    m_hasTop = true;
    m_book->setHasList(m_hasList);
    m_replyBuffer.clear();
    if (!m_hasUidl && !m_hasList) {
        log("Both UIDL and LIST unavailable. Unable to process.");
        m_account.Status = "Log out";
        sendCommand("QUIT");
        return;
    }
    if (m_hasUidl)
        m_book->Reconcile();
    m_oldDeletePhase = 0;
    if (m_breakRequested) {
        log("Break Session");
        finish();
        return;
    }
    const int n = m_book->NextMessage(0);
    if (n < 0) {
        log("Nothing to receive.");
        finish();
        return;
    }
    requestHeader(n);
}

void ConnectorSession::requestHeader(int n)
{
    m_account.Status = "Header #" + QByteArray::number(n);
    sendMultiLine("TOP " + QByteArray::number(n) + " 0");
}

void ConnectorSession::onTop(bool error)
{
    if (error) {
        log("TOP unavailable");
        m_hasTop = false;
        m_replyBuffer.clear();
    } else {
        log("TOP received");
        m_hasTop = true;
    }
    const int n = numberInLastCommand();
    if (m_breakRequested) {
        m_replyBuffer.clear();
        log("Break Session");
        finish();
        return;
    }
    decide(n, m_replyBuffer);
}

void ConnectorSession::decide(int n, const QByteArray &headerText)
{
    const QByteArray header = headerText;
    const qint64 size = m_book->MessageSize(n);
    const QByteArray uidl = m_hasUidl ? m_book->MessageUidl(n) : QByteArray();
    if (m_hasUidl && m_book->IsMarkedForRetrieval(uidl)) {
        log("Message marked for retrieving");
        retrieve(n);
        return;
    }
    log("Processing for filters");
    int source = 0;
    int action = m_env.evaluateFilters(header, size);
    if (action == 0 && m_env.pluginCount() > 0) {
        log("Checking on filtering plugins");
        for (int i = 0; i < m_env.pluginCount(); ++i) {
            action = m_env.pluginFiltering(i, header, size);
            if (action != 0) {
                log("plugin \"" + m_env.pluginCaption(i) + "\" filtered message");
                source = 5;
                break;
            }
        }
    }
    m_replyBuffer.clear();
    if (action != 0 && m_env.pluginCount() > 0) {
        log("OnFilterEvent for plugins");
        for (int i = 0; i < m_env.pluginCount(); ++i) {
            if (m_env.pluginOnFilterEvent(i, source, header, size, action, uidl)) {
                log("plugin \"" + m_env.pluginCaption(i) + "\" canceled filtering");
                action = 0;
                break;
            }
        }
    }
    StatisticsCounters &stats = GlobalSettings::instance().Stats;
    if (action == 1) {
        log("filters: delete");
        m_account.Status = "Delete #" + QByteArray::number(n);
        m_account.BytesDone += size;
        m_account.Processed += 1;
        m_env.progressChanged();
        stats.MessagesFiltered += 1;
        stats.BytesFiltered += size;
        if (m_hasUidl)
            m_book->RecordHandled(n);
        sendCommand("DELE " + QByteArray::number(n));
        return;
    }
    if (action == 2) {
        log("filters: leave");
        m_account.BytesDone += size;
        m_account.Processed += 1;
        if (m_book->RecordLeftOnServer(n)) {
            stats.MessagesFiltered += 1;
            stats.BytesFiltered += size;
        }
        QByteArray entry = "X-Quorvel-Size: " + QByteArray::number(size) + "\r\n";
        if (m_hasUidl)
            entry += "X-Quorvel-ServerUIDL: " + uidl + "\r\n";
        entry += header + "\r\n";
        if (m_env.addToServerBox(entry) < 0) {
            closeWith("Error adding message to base");
            return;
        }
        m_env.boxChanged(2);
        const int m = m_book->NextMessage(n);
        if (m < 0) {
            log("All received.");
            finish();
            return;
        }
        requestHeader(m);
        return;
    }
    retrieve(n);
}

void ConnectorSession::retrieve(int n)
{
    ServerInfo &a = m_account;
    a.Status = "Receive #" + QByteArray::number(n);
    a.Processed += 1;
    a.Retrieved += 1;
    a.CurrentSize = m_book->MessageSize(n);
    a.CurrentReceived = 0;
    m_env.progressChanged();

    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/QVLXXXXXX"));
    file->setAutoRemove(false);
    if (!file->open()) {
        closeWith("Can't create temporary file");
        return;
    }
    m_tempFile = std::move(file);
    sendMultiLine("RETR " + QByteArray::number(n));
    m_bodyToFile = true;
    log("...message body suppressed");
}

void ConnectorSession::onRetr(bool error)
{
    const QString path = m_tempFile ? m_tempFile->fileName() : QString();
    if (m_tempFile)
        m_tempFile->close();
    m_tempFile.reset();
    m_bodyToFile = false;
    const int n = numberInLastCommand();
    if (error) {
        closeWith("Error retrieve message");
        return;
    }
    log("message received");
    log("Importing message to database...");
    const qint64 size = QFileInfo(path).size();
    if (m_env.addToProcessing(path) < 0) {
        // The temporary file stays: it holds the only local copy.
        closeWith("Error adding message to base");
        return;
    }
    m_env.boxChanged(1);
    StatisticsCounters &stats = GlobalSettings::instance().Stats;
    stats.MessagesIn += 1;
    stats.BytesIn += size;
    // Recorded right after filing, so that a crash between the two is the only
    // way a message can be filed twice.
    if (m_hasUidl)
        m_book->RecordHandled(n);
    QFile::remove(path);
    log("Session statistics: " + sessionFigures());
    m_replyBuffer.clear();
    if (m_breakRequested) {
        log("Break Session");
        finish();
        return;
    }
    if (GlobalSettings::instance().UseSessionsLimits && limitReached()) {
        const qint64 secs = m_sessionStart.secsTo(QDateTime::currentDateTime());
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
    sendCommand("DELE " + QByteArray::number(n));
}

QByteArray ConnectorSession::sessionFigures() const
{
    return QByteArray::number(m_account.Retrieved) + " messages received for " +
           QByteArray::number(m_account.BytesRetrieved) + " bytes (" +
           kilobytes(m_account.BytesRetrieved) + "k)";
}

bool ConnectorSession::limitReached() const
{
    const GlobalSettings &s = GlobalSettings::instance();
    if (s.UseLimitMessCount && m_account.Retrieved >= s.LimitNumMess)
        return true;
    static constexpr qint64 kUnits[] = {1, 1024, 1048576};
    if (s.UseLimitReceivedSize &&
        m_account.BytesRetrieved >= qint64(s.LimitSize) * kUnits[qBound(0, s.LimitSizeUnit, 2)])
        return true;
    if (s.UseLimitSessionTime &&
        m_sessionStart.secsTo(QDateTime::currentDateTime()) >= QTime(0, 0).secsTo(s.LimitTime))
        return true;
    return false;
}

void ConnectorSession::onDele(bool error)
{
    log(error ? "Error deleting message" : "message deleted");
    const int n = numberInLastCommand();
    if (m_oldDeletePhase != 0) {
        const int m = m_book->NextOldDelete(n);
        if (m < 0) {
            log("All old messages deleted.");
            finish();
            return;
        }
        m_account.Status = "Delete #" + QByteArray::number(m);
        sendCommand("DELE " + QByteArray::number(m));
        return;
    }
    if (m_breakRequested) {
        log("Break Session");
        finish();
        return;
    }
    const int m = m_book->NextMessage(n);
    if (m < 0) {
        log("All received.");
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
    log("Quit accepted");
    event("Session completed successfully");
    if (!m_closing) {
        m_closing = true;
        m_env.close();
    }
    m_book->DropOldLeftOnServer();
}

void ConnectorSession::finish()
{
    // The server deletes at QUIT, and leftovers are deleted from here on:
    // everything filed must be on disk for good before either.
    if (!m_env.syncStores()) {
        closeWith("Can't save received messages to disk; they stay on the server");
        return;
    }
    m_oldDeletePhase = 99;
    const int m = m_book->NextOldDelete(0);
    if (m < 0) {
        m_book->deleteSessionUidl();
        m_book->deleteForDelete();
        m_book->deleteSessionList();
        m_account.Status = "Log out";
        sendCommand("QUIT");
        return;
    }
    m_account.Status = "Delete #" + QByteArray::number(m);
    sendCommand("DELE " + QByteArray::number(m));
}

int ConnectorSession::numberInLastCommand() const
{
    const QList<QByteArray> words = m_lastCommand.split(' ');
    return words.size() > 1 ? words[1].toInt() : 0;
}

void ConnectorSession::timedOut()
{
    if (m_open && !m_closing) {
        m_closing = true;
        m_env.close();
    }
}

void ConnectorSession::releaseMailbox()
{
    if (m_env.processingThreadRunning()) {
        m_env.requestProcessingStop();
    } else {
        m_account.MailboxLocked = false;
        log("Unlocking mailbox");
    }
}

void ConnectorSession::dropConnection()
{
    if (m_tempFile) {
        // A body cut short is of no use: the message is still on the server.
        const QString path = m_tempFile->fileName();
        m_tempFile->close();
        m_tempFile.reset();
        QFile::remove(path);
    }
    m_bodyToFile = false;
    if (m_book)
        m_book->flush();
    m_open = false;
    m_closing = false;
    m_in.clear();
    m_account.Status = "Idle";
    m_env.progressChanged();
    if (m_connected) {
        m_connected = false;
        ProcessState::instance().ActiveConnectorSessions -= 1;
    }
    m_env.statusChanged();
    m_account.LastCheck = QDateTime::currentDateTime();
}

void ConnectorSession::abandon()
{
    if (m_open)
        dropConnection();
}

void ConnectorSession::disconnected(const QByteArray &unread)
{
    if (!m_open)
        return;
    if (!unread.isEmpty())
        log(unread, " <<");
    log("Disconnected");
    releaseMailbox();
    dropConnection();
    // An immediate break already took the entry out of the queue; like a cut
    // connection it runs no end-of-check action.
    const bool complete =
        m_account.Processed >= m_account.StatCount || (m_breakRequested && !m_immediateBreak);
    m_immediateBreak = false;
    if (complete) {
        m_env.dequeue();
        if (m_env.processingThreadRunning())
            m_env.setProcessingRunsEndAction();
        else
            runEndOfCheckAction();
        m_breakRequested = false;
        m_loginSent = false;
    } else {
        m_env.setQueueActive(false);
    }
    m_env.queueChanged();
}

void ConnectorSession::socketError(const QByteArray &code)
{
    if (!m_open)
        return;
    log("Error " + code);
    event("Error checking mail: " + code);
    releaseMailbox();
    dropConnection();
    m_env.dequeue();
    m_env.queueChanged();
}

void ConnectorSession::requestBreak(bool immediate)
{
    if (!m_open)
        return;
    if (!m_breakRequested || immediate)
        event("User breakes connection");
    if (immediate) {
        m_env.dequeue();
        m_immediateBreak = true;
        if (!m_closing) {
            m_closing = true;
            m_env.close();
        }
        m_readBusy = false;
    }
    m_breakRequested = true;
}

void ConnectorSession::runEndOfCheckAction()
{
    const GlobalSettings &s = GlobalSettings::instance();
    if (!s.Notify && m_env.inboxCount() == 0) {
        log("No mail, notifying not needed");
        return;
    }
    if (m_env.pluginCount() > 0) {
        log("Notifying plugins about end checking mail");
        for (int i = 0; i < m_env.pluginCount(); ++i)
            m_env.pluginEndCheck(i);
    }
    const AccountSettings &a = m_account.Settings;
    if (a.AlertMailer) {
        log("Executing external program:");
        log('"' + a.CommandLine + "\" " + a.Parameters);
        m_account.MailerStartedByUs = true;
        m_env.startProgram(a.CommandLine, a.Parameters, a.MailerStartup);
    }
}
