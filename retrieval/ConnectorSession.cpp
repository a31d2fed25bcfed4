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

    m_check = {};
    m_check.byUser = std::exchange(m_account.Wait.userAsked, false);
    m_wire = {};
    dropTemporaryFile();
    m_book = std::make_unique<UidlBookkeeping>(
        m_account.Settings.Directory, prefix(),
        [this](QByteArrayView prefix, QByteArrayView line) { m_env.log(prefix, line, false); });

    ServerInfo &a = m_account;
    a.Status = "Idle";
    a.StatCount = a.Processed = a.Retrieved = 0;
    a.ProcessedByWorker = 0;
    a.CheckFiled = a.CheckSpam = 0;
    a.StatSize = a.CurrentSize = a.BytesDone = a.BytesRetrieved = a.CurrentReceived = 0;

    m_env.setQueueActive(true);
    m_env.queueChanged();
    m_account.SessionStart = QDateTime::currentDateTime();
    m_phase = Phase::Greeting;
    m_check.window.push({Phase::Greeting});
    m_wire.replyStarted = true;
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
    if (!m_check.connected) {
        m_check.connected = true;
        m_env.activeSessionsChanged(+1);
    }
    m_env.statusChanged();
}

bool ConnectorSession::sendCommand(Phase next, const QByteArray &text, int number, qint64 size)
{
    // A user name or password with a line break would smuggle a second command
    // to the server.
    if (text.contains('\r') || text.contains('\n') || text.contains('\0')) {
        closeWith(TrDataModule("Refusing to send a command that contains a line break"));
        return false;
    }
    const bool first = m_check.window.isEmpty();
    // Nothing is owed: whatever came is not an answer to this command. A body
    // with an unstuffed "." line ends early this way, and its rest would be
    // read as the next replies.
    if (first && !m_wire.in.isEmpty()) {
        protocolFault(TrDataModule(
            "Protocol error: the server sent data before the command it would answer"));
        return false;
    }
    // Without its row the reply would be read and then dropped unhandled.
    Q_ASSERT(command(next));
    m_check.window.push({next, number, size});
    // Nothing else unanswered: its reply is the next to read.
    if (first && !startReply())
        return false;
    m_check.lastCommand = text;
    m_env.send(text + "\r\n");
    log(maskedPop3Command(text), " >>");
    return true;
}

// The oldest unanswered command's reply is about to be read: the progress
// shows its message, and the reader takes one line or a listing.
bool ConnectorSession::startReply()
{
    m_wire.replyStarted = true;
    const Awaited &next = m_check.window.oldest();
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
        m_wire.bodyLimit = next.size > 0 ? 2 * next.size + kBodyMargin : largestMessage();
        break;
    }
    case Phase::Dele:
    case Phase::DeleOld:
        m_account.Status = "Delete #" + number;
        break;
    default:
        break;
    }
    const Command *row = command(next.phase);
    if (row && row->multiLine) {
        m_wire.replyBuffer.clear();
        setReading(Reading::Status);
        if (row->onError == OnError::Answers)
            m_check.tolerateError = true;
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
    m_check.faulted = true;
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
    m_wire.in += bytes;
    // The environment may call back into the session (a plug-in pumping events);
    // the outer call takes whatever arrives meanwhile.
    if (m_check.readBusy)
        return;
    m_check.readBusy = true;
    processInput();
    m_check.readBusy = false;
}

void ConnectorSession::processInput()
{
    while (handling()) {
        if (m_phase == Phase::TlsHandshake) {
            // Bytes before the handshake's end would pass as encrypted replies.
            if (!m_wire.in.isEmpty())
                closeWith(TrDataModule("TLS error: server sent data after accepting STLS"));
            return;
        }
        // Bytes ahead of any command wait for the command they answer.
        if (m_check.window.isEmpty())
            return;
        if (!m_wire.replyStarted && !startReply())
            return;
        switch (m_reading) {
        case Reading::Reply: {
            const qsizetype end = m_wire.in.indexOf('\n');
            if (end < 0) {
                if (m_wire.in.size() > kMaxReplyLine)
                    protocolFault(TrDataModule("Server reply line too long"));
                return;
            }
            const QByteArray reply = m_wire.in.left(end + 1);
            m_wire.in.remove(0, end + 1);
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
    const qsizetype end = m_wire.in.indexOf('\n');
    if (end < 0) {
        if (m_wire.in.size() > kMaxReplyLine)
            protocolFault(TrDataModule("Server reply line too long"));
        return false;
    }
    const QByteArray line = m_wire.in.left(end + 1);
    m_wire.in.remove(0, end + 1);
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
        m_wire.replyLog = line;
    m_wire.replyLogOmitted = 0;
    setReading(Reading::Data);
    // The data starts at a line start: an empty listing is just ".\r\n".
    m_wire.tail = "\r\n";
    return true;
}

bool ConnectorSession::takeData()
{
    // A terminator that starts in the bytes already taken is looked for first,
    // then one inside the new bytes: the buffer may hold many pipelined
    // replies, and is never copied whole.
    const QByteArray joint = m_wire.tail + m_wire.in.left(kTerminator.size() - 1);
    qsizetype at = joint.indexOf(kTerminator);
    qsizetype taken;
    if (at >= 0) {
        taken = at + kTerminator.size() - m_wire.tail.size();
    } else {
        // memmem, not QByteArray::indexOf: this runs over every byte of
        // every body, and the library's search is several times faster.
        const void *found = ::memmem(m_wire.in.constData(), size_t(m_wire.in.size()),
                                     kTerminator.data(), size_t(kTerminator.size()));
        at = found ? static_cast<const char *>(found) - m_wire.in.constData() : -1;
        taken = at < 0 ? m_wire.in.size() : at + kTerminator.size();
    }
    const QByteArray part = m_wire.in.left(taken);
    m_wire.in.remove(0, taken);
    m_wire.tail = part.size() >= kTerminator.size() - 1
                      ? part.right(kTerminator.size() - 1)
                      : (m_wire.tail + part).right(kTerminator.size() - 1);

    const bool toFile = m_phase == Phase::Retr;
    if (toFile) {
        if (m_tempFile->pos() + part.size() > m_wire.bodyLimit) {
            // Passed by from now on: otherwise every check ends here and the
            // mail listed after it never arrives.
            if (m_check.hasUidl)
                m_book->KeepOnServer(m_check.window.oldest().number,
                                     UidlBookkeeping::Kept::TooLong);
            protocolFault(FillPlaceholders(
                TrDataModule("Message %1 is longer than its size allows (%2 bytes); the session "
                             "ends and the message stays on the server"),
                {QByteArray::number(m_check.window.oldest().number),
                 QByteArray::number(m_wire.bodyLimit)}));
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
        const qsizetype needed = m_wire.replyBuffer.size() + part.size();
        if (needed > kMaxReplyBuffer) {
            protocolFault(TrDataModule("Server reply too long"));
            return false;
        }
        if (needed > m_wire.replyBuffer.capacity())
            m_wire.replyBuffer.reserve(
                qMin(kMaxReplyBuffer, qMax(needed, 2 * m_wire.replyBuffer.capacity())));
        m_wire.replyBuffer += part;
        const qsizetype room = qMax<qsizetype>(0, kMaxLoggedReply - m_wire.replyLog.size());
        m_wire.replyLog += part.left(room);
        m_wire.replyLogOmitted += part.size() - qMin(room, part.size());
    }
    if (at < 0)
        return false;
    // Bytes past a message's end while no other command is out answer
    // nothing: a "." line the server did not stuff (in the body, or in a
    // header made so) ended it early. The cut copy is not filed; the message
    // stays on the server, passed by from now on, so that the next checks do
    // not end here again.
    const bool message = toFile || m_phase == Phase::Top;
    if (message && m_check.window.count() == 1 && !m_wire.in.isEmpty()) {
        if (m_check.hasUidl)
            m_book->KeepOnServer(m_check.window.oldest().number);
        protocolFault(TrDataModule(
            "Protocol error: the server sent data before the command it would answer"));
        return false;
    }
    if (!toFile) {
        m_wire.replyBuffer.chop(3); // the ".\r\n" line; the data keeps its last CR LF
        if (m_wire.replyLogOmitted > 0)
            m_wire.replyLog += "\r\n[" + QByteArray::number(m_wire.replyLogOmitted) + ' ' +
                               TrDataModule("more bytes not logged") + "]\r\n";
        log(std::exchange(m_wire.replyLog, {}), " <<");
    }
    setReading(Reading::Reply);
    handleReply("+OK\r\n");
    return true;
}

void ConnectorSession::handleReply(const QByteArray &reply)
{
    const Awaited done = m_check.window.oldest();
    const bool error = firstWord(reply).compare("+OK", Qt::CaseInsensitive) != 0;
    const Command *row = command(done.phase);
    if (error && row && row->onError != OnError::Handler) {
        const QByteArray text = TrDataModule("Server reports error: ") + reply.trimmed();
        if (!m_check.tolerateError) {
            if (done.phase == Phase::User || done.phase == Phase::Pass || done.phase == Phase::Apop)
                onLoginRefused(reply);
            closeWith(text);
            return;
        }
        log(text);
        m_check.tolerateError = false;
    }
    m_check.window.pop();
    m_wire.replyStarted = false;
    if (row)
        row->handler(*this, done, reply, error);
    // The next reply's mode is logged after this one's consequences, where a
    // reader looks for it.
    if (handling() && !m_check.window.isEmpty() && !m_wire.replyStarted)
        startReply();
}

// Every reply the session waits for is handled from here, by the command it
// answers. A refused STLS has a rule of its own (no login in clear), a refused
// CAPA only means a server without extensions, and an OAuth2 sign-in takes
// challenges and its refusal in its own handler. The greeting is no command,
// but its reply is read like one.
const ConnectorSession::Command ConnectorSession::kCommands[] = {
    {Phase::Greeting, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &reply, bool) {
         s.onGreeting(reply);
     }},
    {Phase::Stls, false, OnError::Handler,
     [](ConnectorSession &s, const Awaited &, const QByteArray &reply, bool error) {
         s.onStls(reply, error);
     }},
    {Phase::Capa, true, OnError::Handler,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool error) { s.onCapa(error); }},
    {Phase::User, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool) { s.sendPassword(); }},
    {Phase::Pass, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool) { s.onLoggedIn(); }},
    {Phase::Apop, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool) { s.onLoggedIn(); }},
    {Phase::Auth, false, OnError::Handler,
     [](ConnectorSession &s, const Awaited &, const QByteArray &reply, bool error) {
         s.onAuth(reply, error);
     }},
    {Phase::AuthFailed, false, OnError::Handler,
     [](ConnectorSession &s, const Awaited &, const QByteArray &reply, bool error) {
         s.onAuth(reply, error);
     }},
    {Phase::Stat, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &reply, bool) { s.onStat(reply); }},
    {Phase::Uidl, true, OnError::Answers,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool error) { s.onUidl(error); }},
    {Phase::List, true, OnError::Answers,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool error) { s.onList(error); }},
    {Phase::Top, true, OnError::Answers,
     [](ConnectorSession &s, const Awaited &done, const QByteArray &, bool error) {
         s.onTop(done.number, error);
         s.advance();
     }},
    {Phase::Retr, true, OnError::Answers,
     [](ConnectorSession &s, const Awaited &done, const QByteArray &, bool error) {
         s.onRetr(done.number, error);
         s.advance();
     }},
    {Phase::Dele, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool error) {
         s.onDele(error);
         s.advance();
     }},
    {Phase::DeleOld, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool error) {
         s.onDeleOld(error);
     }},
    {Phase::Quit, false, OnError::Ends,
     [](ConnectorSession &s, const Awaited &, const QByteArray &, bool) { s.onQuit(); }},
};

const ConnectorSession::Command *ConnectorSession::command(Phase phase)
{
    for (const Command &row : kCommands) {
        if (row.phase == phase)
            return &row;
    }
    return nullptr;
}

// A server that says nothing to CAPA is not asked again in later checks.
void ConnectorSession::noteUnansweredCapa()
{
    if (m_check.window.isEmpty() || m_check.window.oldest().phase != Phase::Capa ||
        m_capaUnanswered)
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
    // A token answered from now on is not wanted. What the check found (the
    // server's extensions, why it ended) stays for the owner to read.
    m_wire = {};
    m_check.window.clear();
    m_check.messagesActive = false;
    m_account.Status = "Idle";
    m_env.progressChanged();
    if (m_check.connected) {
        m_check.connected = false;
        m_env.activeSessionsChanged(-1);
    }
    m_env.statusChanged();
    m_account.LastCheck = m_env.now();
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
    const bool body = m_check.window.awaits(Phase::Retr);
    const QByteArray rest = body ? QByteArray() : m_wire.replyLog + m_wire.in + unread;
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
                          m_check.breakRequest == BreakRequest::Graceful || m_check.spaceShort;
    if (m_check.faulted) {
        // Tried again at once it would end the same way: the next check is
        // the scheduled one. No end-of-check action, as after a socket error.
        m_env.dequeue();
        m_check.breakRequest = BreakRequest::None;
        m_check.loginSent = false;
    } else if (complete) {
        m_env.dequeue();
        if (m_env.processingThreadRunning())
            m_env.setProcessingRunsEndAction();
        else
            runEndOfCheckAction();
        m_check.breakRequest = BreakRequest::None;
        m_check.loginSent = false;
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
    if (m_check.breakRequest == BreakRequest::None || immediate)
        event(TrDataModule("User breakes connection"));
    if (immediate) {
        m_env.dequeue();
        m_check.breakRequest = BreakRequest::Immediate;
        closeConnection();
        m_check.readBusy = false;
    } else if (m_check.breakRequest == BreakRequest::None) {
        m_check.breakRequest = BreakRequest::Graceful;
    }
}

void ConnectorSession::breakNow(const QByteArray &reason)
{
    if (!handling())
        return;
    log(reason);
    event(reason);
    m_env.dequeue();
    m_check.breakRequest = BreakRequest::Immediate;
    closeConnection();
    m_check.readBusy = false;
}

void ConnectorSession::runEndOfCheckAction()
{
    m_env.checkEnded();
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
