#include "ConnectorSession.h"

#include "GlobalSettings.h"
#include "Logs.h"
#include "ProcessState.h"
#include "ServerInfo.h"

#include <QFile>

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

// The password, and the APOP digest (with the greeting's timestamp in the same
// log it can be cracked offline), never reach the log.
QByteArray maskedForLog(const QByteArray &command)
{
    if (command.startsWith("PASS "))
        return "PASS ***";
    if (command.startsWith("APOP ")) {
        const qsizetype digestAt = command.lastIndexOf(' ');
        return command.left(digestAt) + " ***";
    }
    return command;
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
    m_readBusy = m_closing = m_connected = m_spaceShort = false;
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
    m_account.SessionOpen = true;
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
    log(maskedForLog(text), " >>");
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
    m_account.SessionOpen = false;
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
    m_account.SessionOpen = false;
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
    // A session that stopped for want of space is not retried at once: the
    // scheduler queues it again when there is room.
    const bool complete = m_account.Processed >= m_account.StatCount ||
                          (m_breakRequested && !m_immediateBreak) || m_spaceShort;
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
