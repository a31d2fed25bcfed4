#include "ConnectorSession.h"

#include "GlobalSettings.h"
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

void ConnectorSession::log(const QByteArray &text, const char *suffix) const
{
    m_env.log(prefix() + suffix, text, false);
}

void ConnectorSession::event(const QByteArray &text)
{
    m_env.addEvent(text);
}

void ConnectorSession::setReading(Reading reading)
{
    m_reading = reading;
    // The log names the changes between one-line and multi-line replies.
    if (reading == Reading::Reply)
        log("Setting Command mode");
    else if (reading == Reading::Status)
        log("Setting Receiving mode");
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
    setReading(Reading::Reply);

    m_in.clear();
    m_replyBuffer.clear();
    m_tail.clear();
    m_lastCommand.clear();
    m_greeting.clear();
    m_encrypted = m_unverified = false;
    m_break = BreakRequest::None;
    m_loginSent = m_tolerateError = false;
    m_hasUidl = m_hasList = m_hasTop = false;
    m_readBusy = m_connected = m_spaceShort = false;
    m_tempFile.reset();
    m_saslResponse.clear();
    m_tokenRenewed = false;
    m_tokenTicket.reset();
    m_book = std::make_unique<UidlBookkeeping>(
        m_account.Settings.Directory, prefix(),
        [this](QByteArrayView prefix, QByteArrayView line) { m_env.log(prefix, line, false); });

    ServerInfo &a = m_account;
    a.Status = "Idle";
    a.StatCount = a.Processed = a.Retrieved = 0;
    a.ProcessedByWorker = 0;
    a.StatSize = a.CurrentSize = a.BytesDone = a.BytesRetrieved = a.CurrentReceived = 0;

    m_env.setQueueActive(true);
    m_env.queueChanged();
    m_account.SessionStart = QDateTime::currentDateTime();
    m_phase = Phase::Greeting;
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
    m_env.statistics().ConnectionsOut += 1;
}

void ConnectorSession::connected(quint16 port)
{
    log("Connected to " + m_account.Settings.Server + ':' + QByteArray::number(port));
    m_account.Status = "Awaiting for response";
    m_env.progressChanged();
    if (!m_connected) {
        m_connected = true;
        m_env.activeSessionsChanged(+1);
    }
    m_env.statusChanged();
}

void ConnectorSession::sendCommand(Phase next, const QByteArray &text)
{
    // A user name or password with a line break would smuggle a second command
    // to the server.
    if (text.contains('\r') || text.contains('\n') || text.contains('\0')) {
        closeWith("Refusing to send a command that contains a line break");
        return;
    }
    m_lastCommand = text;
    m_phase = next;
    m_env.send(text + "\r\n");
    log(maskedForLog(text), " >>");
}

void ConnectorSession::sendMultiLine(Phase next, const QByteArray &text)
{
    m_replyBuffer.clear();
    setReading(Reading::Status);
    m_tolerateError = true;
    sendCommand(next, text);
}

void ConnectorSession::closeConnection()
{
    if (!handling())
        return;
    m_phase = Phase::Closing;
    m_env.close();
}

void ConnectorSession::closeWith(const QByteArray &logAndEvent)
{
    log(logAndEvent);
    event(logAndEvent);
    closeConnection();
}

void ConnectorSession::received(const QByteArray &bytes)
{
    if (!handling())
        return;
    // Message bodies are not logged.
    if (!bytes.isEmpty() && !(m_reading != Reading::Reply && m_phase == Phase::Retr))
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
    while (handling()) {
        if (m_phase == Phase::TlsHandshake) {
            // Bytes before the handshake's end would pass as encrypted replies.
            if (!m_in.isEmpty())
                closeWith("TLS error: server sent data after accepting STLS");
            return;
        }
        switch (m_reading) {
        case Reading::Reply: {
            const qsizetype end = m_in.indexOf('\n');
            if (end < 0) {
                if (m_in.size() > kMaxReplyLine)
                    closeWith("Server reply line too long");
                return;
            }
            const QByteArray reply = m_in.left(end + 1);
            m_in.remove(0, end + 1);
            handleReply(reply);
            break;
        }
        case Reading::Status:
            if (!takeStatusLine())
                return;
            break;
        case Reading::Data:
            if (!takeData())
                return;
            break;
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
    if (firstWord(m_in.left(end + 1)).compare("-ERR", Qt::CaseInsensitive) == 0) {
        // The error line stays to be judged as a one-line reply.
        setReading(Reading::Reply);
        return true;
    }
    m_in.remove(0, end + 1);
    setReading(Reading::Data);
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

    const bool toFile = m_phase == Phase::Retr;
    if (toFile) {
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
    if (!toFile)
        m_replyBuffer.chop(3); // the ".\r\n" line; the data keeps its last CR LF
    setReading(Reading::Reply);
    handleReply("+OK\r\n");
    return true;
}

void ConnectorSession::handleReply(const QByteArray &reply)
{
    const bool error = firstWord(reply).compare("+OK", Qt::CaseInsensitive) != 0;
    // A refused STLS has a rule of its own: no login in clear. An OAuth2
    // sign-in takes challenges and its refusal in its own handler.
    const bool sasl = m_phase == Phase::Auth || m_phase == Phase::AuthFailed;
    if (error && m_phase != Phase::Stls && !sasl) {
        const QByteArray text = "Server reports error: " + reply.trimmed();
        if (!m_tolerateError) {
            closeWith(text);
            return;
        }
        log(text);
        m_tolerateError = false;
    }
    dispatch(reply, error);
}

// Every reply the session waits for is handled from here, by the phase the
// last command or event left it in.
void ConnectorSession::dispatch(const QByteArray &reply, bool error)
{
    switch (m_phase) {
    case Phase::Greeting:
        onGreeting(reply);
        return;
    case Phase::Stls:
        onStls(reply, error);
        return;
    case Phase::User:
        sendPassword();
        return;
    case Phase::Pass:
    case Phase::Apop:
        onLoggedIn();
        return;
    case Phase::Auth:
    case Phase::AuthFailed:
        onAuth(reply, error);
        return;
    case Phase::Stat:
        onStat(reply);
        return;
    case Phase::Uidl:
        onUidl(error);
        return;
    case Phase::List:
        onList(error);
        return;
    case Phase::Top:
        onTop(error);
        return;
    case Phase::Retr:
        onRetr(error);
        return;
    case Phase::Dele:
    case Phase::DeleOld:
        onDele(error);
        return;
    case Phase::Quit:
        onQuit();
        return;
    case Phase::Idle:
    case Phase::TlsHandshake:
    case Phase::Token: // unasked-for bytes while the token is fetched are dropped
    case Phase::Closing:
        // No reply is awaited (and none reaches here).
        return;
    }
}

int ConnectorSession::numberInLastCommand() const
{
    const QList<QByteArray> words = m_lastCommand.split(' ');
    return words.size() > 1 ? words[1].toInt() : 0;
}

void ConnectorSession::timedOut()
{
    closeConnection();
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
    if (m_book)
        m_book->flush();
    m_phase = Phase::Idle;
    m_account.SessionOpen = false;
    m_in.clear();
    m_saslResponse.clear();
    m_tokenTicket.reset(); // a token answered from now on is not wanted
    m_account.Status = "Idle";
    m_env.progressChanged();
    if (m_connected) {
        m_connected = false;
        m_env.activeSessionsChanged(-1);
    }
    m_env.statusChanged();
    m_account.LastCheck = QDateTime::currentDateTime();
}

void ConnectorSession::abandon()
{
    if (isOpen())
        dropConnection();
}

void ConnectorSession::disconnected(const QByteArray &unread)
{
    if (!isOpen())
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
                          m_break == BreakRequest::Graceful || m_spaceShort;
    if (complete) {
        m_env.dequeue();
        if (m_env.processingThreadRunning())
            m_env.setProcessingRunsEndAction();
        else
            runEndOfCheckAction();
        m_break = BreakRequest::None;
        m_loginSent = false;
    } else {
        m_env.setQueueActive(false);
    }
    m_env.queueChanged();
}

void ConnectorSession::socketError(const QByteArray &code)
{
    if (!isOpen())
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
    if (!isOpen())
        return;
    if (m_break == BreakRequest::None || immediate)
        event("User breakes connection");
    if (immediate) {
        m_env.dequeue();
        m_break = BreakRequest::Immediate;
        closeConnection();
        m_readBusy = false;
    } else if (m_break == BreakRequest::None) {
        m_break = BreakRequest::Graceful;
    }
}

void ConnectorSession::runEndOfCheckAction()
{
    if (!m_env.settings().Notify && m_env.inboxCount() == 0) {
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
