// SPDX-License-Identifier: GPL-3.0-or-later
#include "LocalServerSession.h"

#include "Charset.h"
#include "IntegerScan.h"
#include "KeptTexts.h"
#include "LogMasking.h"
#include "ProgramVersion.h"

#include <QCryptographicHash>
#include <climits>

namespace {

// Runs a POP3 dialogue on bytes handed in and out. received() gathers input, and nextPiece()
// drives the rest: it gives out queued reply text, then an open message stream, then a held login,
// and takes the next command line only when none of these is left. handleLine() finds the
// command's handler in kCommands, while reply() merely queues text in m_out, so nothing leaves
// before nextPiece() is called. Once m_close is set no further line is handled, but queued output
// still drains.
bool isBlankOrControl(char c)
{
    // Without the cast, bytes from 128 up would be negative where char is signed and would be
    // trimmed as blanks.
    return uchar(c) <= 32;
}

QByteArray trimmed(QByteArrayView text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && isBlankOrControl(text[b]))
        ++b;
    while (e > b && isBlankOrControl(text[e - 1]))
        --e;
    return text.sliced(b, e - b).toByteArray();
}

QByteArray number(qint64 n)
{
    return QByteArray::number(n);
}

} // namespace

// Names must be in upper case, since handleLine() compares them with the upper-cased word. The
// flag makes handleLine() refuse the command before login.
const LocalServerSession::Command LocalServerSession::kCommands[] = {
    {"USER", false, &LocalServerSession::cmdUser}, {"PASS", false, &LocalServerSession::cmdPass},
    {"APOP", false, &LocalServerSession::cmdApop}, {"STAT", true, &LocalServerSession::cmdStat},
    {"LIST", true, &LocalServerSession::cmdList},  {"UIDL", true, &LocalServerSession::cmdUidl},
    {"TOP", true, &LocalServerSession::cmdTop},    {"RETR", true, &LocalServerSession::cmdRetr},
    {"DELE", true, &LocalServerSession::cmdDele},  {"RSET", true, &LocalServerSession::cmdRset},
    {"NOOP", false, &LocalServerSession::cmdNoop}, {"QUIT", false, &LocalServerSession::cmdQuit},
};

LocalServerSession::LocalServerSession(LocalServerEnv &env, QByteArray stamp)
    : m_env(env), m_stamp(std::move(stamp))
{
    reply(QByteArrayLiteral("+OK Quorvel ") + kProgramVersion + kGreetingReady + m_stamp + "\r\n");
}

LocalServerSession::~LocalServerSession()
{
    EndSession();
}

// With random 7, noon on 1 January 1900 and host "h", the result is "<7.2.500000@h>": two whole
// days and half of the 86400000 ms in a day.
QByteArray LocalServerSession::makeStamp(int random, const QDateTime &now,
                                         const QByteArray &hostName)
{
    // The date-time serial number: days since 30 December 1899, time as fraction.
    const double days = double(QDate(1899, 12, 30).daysTo(now.date())) +
                        double(now.time().msecsSinceStartOfDay()) / 86400000.0;
    return '<' + number(random) + '.' + QByteArray::number(days, 'f', 6) + '@' + hostName + '>';
}

void LocalServerSession::received(QByteArrayView bytes)
{
    if (m_close)
        return;
    m_buffer += bytes;
    // Steps back one byte because a CR may have ended the previous chunk: after "NOOP\r" m_scanned
    // is 5, and the search from 4 finds the pair once "\n" arrives.
    const qsizetype from = std::max<qsizetype>(0, m_scanned - 1);
    if (m_buffer.indexOf("\r\n", from) >= 0)
        return;
    m_scanned = m_buffer.size();
    // Reached only while the buffer holds no complete line, so many short pipelined commands may
    // exceed the limit together; 65536 bytes still pass, one more closes.
    if (m_buffer.size() > kMaxLineLength) {
        m_buffer.clear();
        m_scanned = 0;
        reply(QByteArrayLiteral("-ERR Command line too long\r\n"));
        m_close = true;
    }
}

bool LocalServerSession::hasLine() const
{
    return m_buffer.contains("\r\n");
}

// Lines left after a close request do not count, as they will never be handled; unsent output
// still does.
bool LocalServerSession::isBusy() const
{
    return m_outAt < m_out.size() || m_stream || m_held.kind != HeldLogin::Kind::None ||
           (!m_close && hasLine());
}

void LocalServerSession::setLoginThrottle(LoginThrottle *throttle, QByteArray client)
{
    m_throttle = throttle;
    m_client = std::move(client);
}

qint64 LocalServerSession::holdMs() const
{
    switch (m_held.kind) {
    case HeldLogin::Kind::None:
        return 0;
    case HeldLogin::Kind::Attempt:
        // At least 1 even when the wait is already over, because 0 tells the caller that no login
        // is held. A held login needs m_throttle to be set.
        return std::max<qint64>(1, m_throttle->waitMs(m_client, loginName(m_held.attempt)));
    case HeldLogin::Kind::Refusal:
        return std::max<qint64>(1, m_held.dueMs - m_throttle->now());
    }
    return 0;
}

QByteArray LocalServerSession::nextPiece(qsizetype max)
{
    // A piece is filled as far as it goes: a status line and the start of
    // its message, or the replies of several pipelined commands, leave in
    // one write.
    QByteArray piece;
    while (piece.size() < max && !m_ended) {
        const qsizetype room = max - piece.size();
        // Queued text goes before the stream, so a status line precedes its message. With max 10
        // and 4 bytes queued, the stream is then asked for the remaining 6.
        if (m_outAt < m_out.size()) {
            const qsizetype n = std::min(room, m_out.size() - m_outAt);
            piece += QByteArrayView(m_out).sliced(m_outAt, n);
            m_outAt += n;
            if (m_outAt == m_out.size()) {
                m_out.clear();
                m_outAt = 0;
            }
        } else if (m_stream) {
            const qsizetype before = piece.size();
            // A short read is normally the file's end: what was read goes out
            // before the end is confirmed, so the client need not wait for it.
            if (!nextFromStream(piece, room) && piece.size() - before < room)
                break;
        } else if (m_held.kind != HeldLogin::Kind::None) {
            // While the login still waits, the lines pipelined behind it stay in m_buffer, so they
            // cannot overtake its answer.
            if (!resumeHeld())
                break;
        } else {
            const qsizetype end = m_close ? -1 : m_buffer.indexOf("\r\n");
            if (end < 0)
                break;
            QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            // The removal shifted the buffer, so the old count no longer describes the bytes at
            // its start.
            m_scanned = 0;
            handleLine(std::move(line));
        }
    }
    return piece;
}

// Both a finished and a failed stream return true, as either way m_stream is gone and nextPiece()
// can go on; after a failure m_close keeps it from taking another line.
bool LocalServerSession::nextFromStream(QByteArray &piece, qsizetype max)
{
    switch (m_stream->next(piece, max)) {
    case MessageStream::Result::More:
        return false;
    case MessageStream::Result::Done:
        m_stream.reset();
        logLine(prefix(), m_env.translate(m_streamSentText));
        return true;
    case MessageStream::Result::Failed:
        // A partial message must not look complete: the client sees the close.
        m_stream.reset();
        logLine(prefix(), "Can't read the message file, closing the connection");
        closeNow();
        return true;
    }
    return true;
}

void LocalServerSession::handleLine(QByteArray line)
{
    line = trimmed(line);
    // Only a space separates word and argument: "retr  3" gives "RETR" and "3", while a tab would
    // stay inside the word and make it unknown.
    const qsizetype blank = line.indexOf(' ');
    const QByteArray word = trimmed(blank < 0 ? QByteArrayView(line) : line.first(blank));
    const QByteArray argument = blank < 0 ? QByteArray() : trimmed(line.sliced(blank + 1));
    const QByteArray upper = word.toUpper();
    // Masked before logging, since the line may carry a password.
    logLine(prefix(), "<< " + maskedPop3Command(word + ' ' + argument));
    for (const Command &c : kCommands) {
        if (upper != c.name)
            continue;
        if (c.needsLogin && !isLoggedIn()) {
            reply(QByteArrayLiteral("-ERR not logged in\r\n"));
            return;
        }
        (this->*c.handler)(argument);
        return;
    }
    reply(QByteArrayLiteral("-ERR unknown command\r\n"));
}

QByteArray LocalServerSession::prefix() const
{
    if (!isLoggedIn())
        return {};
    // The cast is needed because account() may update the cached index.
    const int index = const_cast<LocalServerSession *>(this)->account();
    return index < 0 ? QByteArray() : '<' + m_env.accountName(index) + ">:";
}

// Indexes shift when accounts are deleted or reordered, so the cached one counts only while its id
// matches. If the first of three goes, cached index 2 is out of range and the search settles on 1.
// When the account is gone, m_account stays set and the session still counts as logged in.
int LocalServerSession::account()
{
    if (m_account < 0)
        return -1;
    if (m_account < m_env.accountCount() && m_env.accountId(m_account) == m_accountId)
        return m_account;
    for (int i = 0; i < m_env.accountCount(); ++i) {
        if (m_env.accountId(i) == m_accountId)
            return m_account = i;
    }
    return -1;
}

void LocalServerSession::logLine(QByteArrayView prefix, QByteArray text)
{
    if (text.endsWith("\r\n"))
        text.chop(2);
    m_env.log(prefix, text);
}

void LocalServerSession::reply(const QByteArray &text)
{
    m_out += text;
    logLine(isLoggedIn() ? prefix() + " >>" : QByteArrayLiteral(">>"), text);
}

void LocalServerSession::replyLine(const QByteArray &line)
{
    reply(line);
}

// Leaves m_out alone, so replies already queued are still given out.
void LocalServerSession::closeNow()
{
    m_close = true;
    m_buffer.clear();
}

// Turns the client's number, counted from 1, into a position counted from 0: with 3 messages "3"
// gives 2 and "4" is refused. If the account is gone the total is 0, so the range check refuses
// every number before isMarked() could be called with index -1.
int LocalServerSession::position(const QByteArray &text)
{
    const int index = account();
    const int total = index < 0 ? 0 : m_env.count(index);
    int n = 0;
    const char *cursor = text.constData();
    if (scanInt(cursor, cursor + text.size(), n) == IntScan::NoNumber)
        n = 0;
    if (n < 1 || n > total) {
        reply("-ERR no such message, only " + number(total) + " messages in mailbox\r\n");
        return -1;
    }
    if (m_env.isMarked(index, n - 1)) {
        reply("-ERR message " + number(n) + " already deleted\r\n");
        return -1;
    }
    return n - 1;
}
