// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConnectorSession.h"
#include "Translation.h"

#include "GlobalSettings.h"
#include "LogMasking.h"
#include "ServerInfo.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <utility>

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

} // namespace

ConnectorSession::ConnectorSession(ServerInfo &account, ConnectorEnvironment &env)
    : m_account(account), m_env(env)
{
}

ConnectorSession::~ConnectorSession()
{
    dropTemporaryFile();
}

// The temporary file holds nothing to keep: a body cut short (the message is
// still on the server) or one already filed.
void ConnectorSession::dropTemporaryFile()
{
    if (!m_tempFile)
        return;
    const QString path = m_tempFile->fileName();
    m_tempFile->close();
    m_tempFile.reset();
    QFile::remove(path);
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
        log(TrDataModule("Setting Command mode"));
    else if (reading == Reading::Status)
        log(TrDataModule("Setting Receiving mode"));
}

bool ConnectorSession::begin()
{
    if (m_account.MailboxLocked) {
        log(TrDataModule("Mailbox is locked out, can't start mailcheck"));
        return false;
    }
    log(TrDataModule("Start checking mail"));
    m_account.MailboxLocked = true;
    log(TrDataModule("Locking mailbox"));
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
    m_awaited.clear();
    m_replyLog.clear();
    m_headers.clear();
    m_messagesActive = m_listingDone = m_stopping = m_topConfirmed = false;
    m_lastStarted = m_headersInFlight = m_bodiesInFlight = 0;
    m_bodyBytesInFlight = 0;
    m_lastLeftover = 0;
    m_leftoversDone = false;
    m_capaAsked = m_pipelining = false;
    m_readBusy = m_connected = m_spaceShort = m_faulted = false;
    m_bodyLimit = m_replyLogOmitted = 0;
    dropTemporaryFile();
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
    m_awaited.push_back({Phase::Greeting});
    m_replyStarted = true;
    m_account.SessionOpen = true;
    m_env.startProcessingThread();
    return true;
}

void ConnectorSession::lookingUp()
{
    log(TrDataModule("Lookup ") + m_account.Settings.Server);
    m_account.Status = "Lookup server";
    m_env.progressChanged();
}

void ConnectorSession::connecting(quint16 port)
{
    log(TrDataModule("Connecting to ") + m_account.Settings.Server + ':' +
        QByteArray::number(port));
    m_account.Status = "Connecting to server";
    m_env.progressChanged();
    m_env.statistics().ConnectionsOut += 1;
}

void ConnectorSession::connected(quint16 port)
{
    log(TrDataModule("Connected to ") + m_account.Settings.Server + ':' + QByteArray::number(port));
    m_account.Status = "Awaiting for response";
    m_env.progressChanged();
    if (!m_connected) {
        m_connected = true;
        m_env.activeSessionsChanged(+1);
    }
    m_env.statusChanged();
}

bool ConnectorSession::sendCommand(Phase next, const QByteArray &text, int number, bool multiLine,
                                   qint64 size)
{
    // A user name or password with a line break would smuggle a second command
    // to the server.
    if (text.contains('\r') || text.contains('\n') || text.contains('\0')) {
        closeWith(TrDataModule("Refusing to send a command that contains a line break"));
        return false;
    }
    const bool first = m_awaited.empty();
    // Nothing is owed: whatever came is not an answer to this command. A body
    // with an unstuffed "." line ends early this way, and its rest would be
    // read as the next replies.
    if (first && !m_in.isEmpty()) {
        protocolFault(TrDataModule(
            "Protocol error: the server sent data before the command it would answer"));
        return false;
    }
    m_awaited.push_back({next, number, size, multiLine});
    if (next == Phase::Top)
        ++m_headersInFlight;
    if (next == Phase::Retr) {
        ++m_bodiesInFlight;
        m_bodyBytesInFlight += size;
    }
    // Nothing else unanswered: its reply is the next to read.
    if (first && !startReply())
        return false;
    m_lastCommand = text;
    m_env.send(text + "\r\n");
    log(maskedPop3Command(text), " >>");
    return true;
}

// The oldest unanswered command's reply is about to be read: the progress
// shows its message, and the reader takes one line or a listing.
bool ConnectorSession::startReply()
{
    m_replyStarted = true;
    const Awaited &next = m_awaited.front();
    m_phase = next.phase;
    const QByteArray number = QByteArray::number(next.number);
    switch (next.phase) {
    case Phase::Top:
        m_account.Status = "Header #" + number;
        break;
    case Phase::Retr: {
        ServerInfo &a = m_account;
        a.Status = "Receive #" + number;
        a.Processed += 1;
        a.Retrieved += 1;
        a.CurrentSize = next.size;
        a.CurrentReceived = 0;
        m_env.progressChanged();
        // One temporary file serves the whole session, each body written
        // over the last one and the file cut to its length at the end: a new
        // file per message costs the file system more than its data, and so
        // does emptying one (ext4 then writes out what is written next).
        if (m_tempFile && !m_tempFile->seek(0))
            dropTemporaryFile();
        if (!m_tempFile)
            m_tempFile = m_env.createTemporaryFile();
        if (!m_tempFile) {
            closeWith(TrDataModule("Can't create temporary file"));
            return false;
        }
        m_bodyLimit = next.size > 0 ? 2 * next.size + kBodyMargin : largestMessage();
        break;
    }
    case Phase::Dele:
    case Phase::DeleOld:
        m_account.Status = "Delete #" + number;
        break;
    default:
        break;
    }
    if (next.multiLine) {
        m_replyBuffer.clear();
        setReading(Reading::Status);
        // CAPA is optional: its "-ERR" only means "no extensions".
        if (next.phase != Phase::Capa)
            m_tolerateError = true;
    }
    return true;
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

void ConnectorSession::protocolFault(const QByteArray &logAndEvent)
{
    if (!handling())
        return;
    m_faulted = true;
    if (m_book)
        m_book->forgetUnconfirmed();
    closeWith(logAndEvent);
}

bool ConnectorSession::acceptReplyLine(const QByteArray &line)
{
    if (m_phase == Phase::Auth || m_phase == Phase::AuthFailed)
        return true; // "+ " challenges; the handler judges them
    const QByteArray word = firstWord(line);
    if (word.compare("+OK", Qt::CaseInsensitive) != 0 &&
        word.compare("-ERR", Qt::CaseInsensitive) != 0) {
        protocolFault(TrDataModule("Protocol error: reply does not start with +OK or -ERR: ") +
                      line.trimmed().left(64));
        return false;
    }
    if (m_book)
        m_book->confirmHandled();
    return true;
}

qint64 ConnectorSession::largestMessage() const
{
    return qint64(m_env.settings().MaxMessageSize) * 1024 * 1024;
}

void ConnectorSession::received(const QByteArray &bytes)
{
    if (!handling())
        return;
    // Each reply is logged once whole, however the bytes were cut.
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
                closeWith(TrDataModule("TLS error: server sent data after accepting STLS"));
            return;
        }
        // Bytes ahead of any command wait for the command they answer.
        if (m_awaited.empty())
            return;
        if (!m_replyStarted && !startReply())
            return;
        switch (m_reading) {
        case Reading::Reply: {
            const qsizetype end = m_in.indexOf('\n');
            if (end < 0) {
                if (m_in.size() > kMaxReplyLine)
                    protocolFault(TrDataModule("Server reply line too long"));
                return;
            }
            const QByteArray reply = m_in.left(end + 1);
            m_in.remove(0, end + 1);
            log(reply, " <<");
            if (!acceptReplyLine(reply))
                return;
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
            protocolFault(TrDataModule("Server reply line too long"));
        return false;
    }
    const QByteArray line = m_in.left(end + 1);
    m_in.remove(0, end + 1);
    const bool body = m_phase == Phase::Retr;
    if (!acceptReplyLine(line)) {
        if (!body)
            log(line, " <<");
        return false;
    }
    if (firstWord(line).compare("-ERR", Qt::CaseInsensitive) == 0) {
        // Judged as a one-line reply.
        if (!body)
            log(line, " <<");
        setReading(Reading::Reply);
        handleReply(line);
        return true;
    }
    if (!body)
        m_replyLog = line;
    m_replyLogOmitted = 0;
    setReading(Reading::Data);
    // The data starts at a line start: an empty listing is just ".\r\n".
    m_tail = "\r\n";
    return true;
}

bool ConnectorSession::takeData()
{
    // A terminator that starts in the bytes already taken is looked for first,
    // then one inside the new bytes: the buffer may hold many pipelined
    // replies, and is never copied whole.
    const QByteArray joint = m_tail + m_in.left(kTerminator.size() - 1);
    qsizetype at = joint.indexOf(kTerminator);
    qsizetype taken;
    if (at >= 0) {
        taken = at + kTerminator.size() - m_tail.size();
    } else {
        // memmem, not QByteArray::indexOf: this runs over every byte of
        // every body, and the library's search is several times faster.
        const void *found = ::memmem(m_in.constData(), size_t(m_in.size()), kTerminator.data(),
                                     size_t(kTerminator.size()));
        at = found ? static_cast<const char *>(found) - m_in.constData() : -1;
        taken = at < 0 ? m_in.size() : at + kTerminator.size();
    }
    const QByteArray part = m_in.left(taken);
    m_in.remove(0, taken);
    m_tail = part.size() >= kTerminator.size() - 1 ? part.right(kTerminator.size() - 1)
                                                   : (m_tail + part).right(kTerminator.size() - 1);

    const bool toFile = m_phase == Phase::Retr;
    if (toFile) {
        if (m_tempFile->pos() + part.size() > m_bodyLimit) {
            // Passed by from now on: otherwise every check ends here and the
            // mail listed after it never arrives.
            if (m_hasUidl)
                m_book->KeepOnServer(m_awaited.front().number, UidlBookkeeping::Kept::TooLong);
            protocolFault(FillPlaceholders(
                TrDataModule("Message %1 is longer than its size allows (%2 bytes); the session "
                             "ends and the message stays on the server"),
                {QByteArray::number(m_awaited.front().number), QByteArray::number(m_bodyLimit)}));
            return false;
        }
        if (m_tempFile->write(part) != part.size()) {
            closeWith(TrDataModule("Error writing to temporary file"));
            return false;
        }
        const qint64 length = m_tempFile->pos();
        m_account.BytesDone += length - m_account.CurrentReceived;
        m_account.BytesRetrieved += length - m_account.CurrentReceived;
        m_account.CurrentReceived = length;
        m_env.progressChanged();
    } else {
        // Refused before it is taken, and grown by hand: the buffer never
        // holds, nor reserves, more than the cap.
        const qsizetype needed = m_replyBuffer.size() + part.size();
        if (needed > kMaxReplyBuffer) {
            protocolFault(TrDataModule("Server reply too long"));
            return false;
        }
        if (needed > m_replyBuffer.capacity())
            m_replyBuffer.reserve(
                qMin(kMaxReplyBuffer, qMax(needed, 2 * m_replyBuffer.capacity())));
        m_replyBuffer += part;
        const qsizetype room = qMax<qsizetype>(0, kMaxLoggedReply - m_replyLog.size());
        m_replyLog += part.left(room);
        m_replyLogOmitted += part.size() - qMin(room, part.size());
    }
    if (at < 0)
        return false;
    // Bytes past a message's end while no other command is out answer
    // nothing: a "." line the server did not stuff (in the body, or in a
    // header made so) ended it early. The cut copy is not filed; the message
    // stays on the server, passed by from now on, so that the next checks do
    // not end here again.
    const bool message = toFile || m_phase == Phase::Top;
    if (message && m_awaited.size() == 1 && !m_in.isEmpty()) {
        if (m_hasUidl)
            m_book->KeepOnServer(m_awaited.front().number);
        protocolFault(TrDataModule(
            "Protocol error: the server sent data before the command it would answer"));
        return false;
    }
    if (!toFile) {
        m_replyBuffer.chop(3); // the ".\r\n" line; the data keeps its last CR LF
        if (m_replyLogOmitted > 0)
            m_replyLog += "\r\n[" + QByteArray::number(m_replyLogOmitted) + ' ' +
                          TrDataModule("more bytes not logged") + "]\r\n";
        log(std::exchange(m_replyLog, {}), " <<");
    }
    setReading(Reading::Reply);
    handleReply("+OK\r\n");
    return true;
}

void ConnectorSession::handleReply(const QByteArray &reply)
{
    const Awaited done = m_awaited.front();
    const bool error = firstWord(reply).compare("+OK", Qt::CaseInsensitive) != 0;
    // A refused STLS has a rule of its own: no login in clear; a refused CAPA
    // only means a server without extensions. An OAuth2 sign-in takes
    // challenges and its refusal in its own handler.
    const bool sasl = done.phase == Phase::Auth || done.phase == Phase::AuthFailed;
    if (error && done.phase != Phase::Stls && done.phase != Phase::Capa && !sasl) {
        const QByteArray text = TrDataModule("Server reports error: ") + reply.trimmed();
        if (!m_tolerateError) {
            closeWith(text);
            return;
        }
        log(text);
        m_tolerateError = false;
    }
    m_awaited.pop_front();
    m_replyStarted = false;
    if (done.phase == Phase::Top)
        --m_headersInFlight;
    if (done.phase == Phase::Retr) {
        --m_bodiesInFlight;
        m_bodyBytesInFlight -= done.size;
    }
    dispatch(done, reply, error);
    // The next reply's mode is logged after this one's consequences, where a
    // reader looks for it.
    if (handling() && !m_awaited.empty() && !m_replyStarted)
        startReply();
}

// Every reply the session waits for is handled from here, by the command it
// answers.
void ConnectorSession::dispatch(const Awaited &done, const QByteArray &reply, bool error)
{
    switch (done.phase) {
    case Phase::Greeting:
        onGreeting(reply);
        return;
    case Phase::Stls:
        onStls(reply, error);
        return;
    case Phase::Capa:
        onCapa(error);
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
        onTop(done.number, error);
        advance();
        return;
    case Phase::Retr:
        onRetr(done.number, error);
        advance();
        return;
    case Phase::Dele:
        onDele(error);
        advance();
        return;
    case Phase::DeleOld:
        onDeleOld(error);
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

// A server that says nothing to CAPA is not asked again in later checks.
void ConnectorSession::noteUnansweredCapa()
{
    if (m_awaited.empty() || m_awaited.front().phase != Phase::Capa || m_capaUnanswered)
        return;
    m_capaUnanswered = true;
    log(TrDataModule("No answer to CAPA; the next checks go without it"));
}

void ConnectorSession::timedOut()
{
    if (handling())
        noteUnansweredCapa();
    closeConnection();
}

void ConnectorSession::releaseMailbox()
{
    m_account.SessionOpen = false;
    if (m_env.processingThreadRunning()) {
        m_env.requestProcessingStop();
    } else {
        m_account.MailboxLocked = false;
        log(TrDataModule("Unlocking mailbox"));
    }
}

void ConnectorSession::dropConnection()
{
    dropTemporaryFile();
    if (m_book)
        m_book->flush();
    m_phase = Phase::Idle;
    m_account.SessionOpen = false;
    m_in.clear();
    m_replyLog.clear();
    m_awaited.clear();
    m_headers.clear();
    m_replyStarted = m_messagesActive = false;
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
    if (m_phase != Phase::Closing)
        noteUnansweredCapa();
    // What came of a reply that never ended, and what still waited; not when
    // a message body may be among it.
    const bool body = std::any_of(m_awaited.begin(), m_awaited.end(),
                                  [](const Awaited &a) { return a.phase == Phase::Retr; });
    const QByteArray rest = body ? QByteArray() : m_replyLog + m_in + unread;
    if (!rest.isEmpty())
        log(rest, " <<");
    log(TrDataModule("Disconnected"));
    releaseMailbox();
    dropConnection();
    // An immediate break already took the entry out of the queue; like a cut
    // connection it runs no end-of-check action.
    // A session that stopped for want of space is not retried at once: the
    // scheduler queues it again when there is room.
    const bool complete = m_account.Processed >= m_account.StatCount ||
                          m_break == BreakRequest::Graceful || m_spaceShort;
    if (m_faulted) {
        // Tried again at once it would end the same way: the next check is
        // the scheduled one. No end-of-check action, as after a socket error.
        m_env.dequeue();
        m_break = BreakRequest::None;
        m_loginSent = false;
    } else if (complete) {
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
    noteUnansweredCapa();
    log(TrDataModule("Error ") + code);
    event(TrDataModule("Error checking mail: ") + code);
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
        event(TrDataModule("User breakes connection"));
    if (immediate) {
        m_env.dequeue();
        m_break = BreakRequest::Immediate;
        closeConnection();
        m_readBusy = false;
    } else if (m_break == BreakRequest::None) {
        m_break = BreakRequest::Graceful;
    }
}

void ConnectorSession::breakNow(const QByteArray &reason)
{
    if (!handling())
        return;
    log(reason);
    event(reason);
    m_env.dequeue();
    m_break = BreakRequest::Immediate;
    closeConnection();
    m_readBusy = false;
}

void ConnectorSession::runEndOfCheckAction()
{
    if (!m_env.settings().Notify && m_env.inboxCount() == 0) {
        log(TrDataModule("No mail, notifying not needed"));
        return;
    }
    if (m_env.pluginCount() > 0) {
        log(TrDataModule("Notifying plugins about end checking mail"));
        for (int i = 0; i < m_env.pluginCount(); ++i)
            m_env.pluginEndCheck(i);
    }
    const AccountSettings &a = m_account.Settings;
    if (a.AlertMailer) {
        log(TrDataModule("Executing external program:"));
        log('"' + a.CommandLine + "\" " + a.Parameters);
        m_account.MailerStartedByUs = true;
        m_env.startProgram(a.CommandLine, a.Parameters, a.MailerStartup);
    }
}
