// SPDX-License-Identifier: GPL-3.0-or-later
// The command handlers of the local POP3 session, one per command.
#include "LocalServerSession.h"

#include "Charset.h"
#include "IntegerScan.h"
#include "KeptTexts.h"

#include <QCryptographicHash>

namespace {

// Carries out the POP3 commands of one session against the accounts behind m_env. USER and PASS,
// or APOP alone, lead to login(), which either opens and locks a mailbox or parks the attempt in
// m_held until the throttle allows an answer. The listing and message commands then work on the
// account that login chose, and a message body is left as a stream to be sent after its +OK line.
// DELE only marks; QUIT commits the marks, and EndSession gives the mailbox back.
bool sameLogin(const QByteArray &a, const QByteArray &b)
{
    // Decoded to characters first, because ignoring case in letters beyond ASCII does not work on
    // raw bytes.
    return Charset::fromWin1251(a).compare(Charset::fromWin1251(b), Qt::CaseInsensitive) == 0;
}

// The first account whose local login name is name; -1 when none.
int findLogin(const LocalServerEnv &env, const QByteArray &name)
{
    for (int i = 0; i < env.accountCount(); ++i) {
        // When two accounts share a login name the earlier one wins.
        if (sameLogin(env.loginName(i), name))
            return i;
    }
    return -1;
}

const QByteArray kAlreadyLoggedIn = QByteArrayLiteral("-ERR Already logged in\r\n");
const QByteArray kBadLogin = QByteArrayLiteral("-ERR Bad login\r\n");

} // namespace

// The name is accepted without a lookup, so an unknown one is refused only at PASS, with the same
// reply as a wrong password.
void LocalServerSession::cmdUser(const QByteArray &argument)
{
    if (isLoggedIn())
        return reply(kAlreadyLoggedIn);
    m_user = argument;
    reply(QByteArrayLiteral("+OK User name accepted, password please\r\n"));
}

void LocalServerSession::cmdPass(const QByteArray &argument)
{
    if (isLoggedIn())
        return reply(kAlreadyLoggedIn);
    if (m_user.isEmpty())
        return reply(kUserNotSet);
    // Must be stored before login(): checkLogin compares this member, not the attempt's argument.
    m_password = argument;
    login({false, argument});
}

void LocalServerSession::cmdApop(const QByteArray &argument)
{
    if (isLoggedIn())
        return reply(kAlreadyLoggedIn);
    m_user = argument;
    login({true, argument});
}

// For APOP the name is the part before the first blank: "ann 5d41" gives "ann". Without a blank
// the whole argument is the name.
QByteArray LocalServerSession::loginName(const LoginAttempt &attempt) const
{
    if (!attempt.apop)
        return m_user;
    const qsizetype blank = attempt.argument.indexOf(' ');
    return blank < 0 ? attempt.argument : attempt.argument.left(blank);
}

int LocalServerSession::checkLogin(const LoginAttempt &attempt) const
{
    const int index = findLogin(m_env, loginName(attempt));
    if (index < 0)
        return -1;
    if (!attempt.apop)
        return m_env.password(index) == m_password ? index : -1;
    const qsizetype blank = attempt.argument.indexOf(' ');
    // A missing digest becomes empty, which cannot equal the 32 hex digits expected.
    const QByteArray digest = blank < 0 ? QByteArray() : attempt.argument.mid(blank + 1).trimmed();
    // The digest covers the stamp followed by the password, in that order. toHex gives lower case,
    // so the client's digest is lowered before comparing.
    const QByteArray expected =
        QCryptographicHash::hash(m_stamp + m_env.password(index), QCryptographicHash::Md5).toHex();
    return digest.toLower() == expected ? index : -1;
}

// Ends in one of three ways: the attempt is held unchecked, a refusal is given or scheduled, or
// the mailbox is opened. Without a throttle nothing is held.
void LocalServerSession::login(const LoginAttempt &attempt)
{
    const QByteArray name = loginName(attempt);
    if (m_throttle && m_throttle->waitMs(m_client, name) > 0) {
        // Checked only when the pair's wait is over, so that neither a right
        // nor a wrong password is told earlier.
        m_held = {HeldLogin::Kind::Attempt, attempt, 0};
        return;
    }
    const int index = checkLogin(attempt);
    if (index < 0) {
        // With the name cleared, the next PASS is turned away until USER is sent again.
        m_user.clear();
        m_password.clear();
        if (!m_throttle)
            return reply(kBadLogin);
        const qint64 delay = m_throttle->failed(m_client, name);
        logLine(prefix(), "Bad login for " + name + ", answered in " +
                              QByteArray::number((delay + 999) / 1000) + " s");
        // The due time is on the throttle's own clock, the one resumeHeld compares it with. No
        // reply goes out here.
        m_held = {HeldLogin::Kind::Refusal, {}, m_throttle->now() + delay};
        return;
    }
    if (m_throttle)
        m_throttle->succeeded(m_client, name);
    openMailbox(index);
}

// Returns false while the wait lasts and true once the held login was dealt with. Call it only
// with something held: login() holds only when a throttle is set, and m_throttle is used unchecked
// here.
bool LocalServerSession::resumeHeld()
{
    if (m_held.kind == HeldLogin::Kind::Refusal) {
        if (m_throttle->now() < m_held.dueMs)
            return false;
        m_held = {};
        reply(kBadLogin);
        return true;
    }
    // Still waiting when another session of the pair failed meanwhile.
    if (m_throttle->waitMs(m_client, loginName(m_held.attempt)) > 0)
        return false;
    // Emptied before login() runs, since that may hold a new refusal, which clearing afterwards
    // would wipe out.
    const LoginAttempt attempt = std::exchange(m_held, {}).attempt;
    login(attempt);
    return true;
}

// The lock comes first; nothing about the mailbox is told before it is taken. When another session
// has it, this one is closed, and with noLocked set it is closed without an error line.
bool LocalServerSession::openMailbox(int index)
{
    if (!m_env.tryLockMailbox(index)) {
        if (!m_env.noLocked())
            reply(QByteArrayLiteral("-ERR mailbox already locked\r\n"));
        m_user.clear();
        m_password.clear();
        closeNow();
        m_env.accountChanged(index);
        return false;
    }
    m_account = index;
    m_accountId = m_env.accountId(index);
    logLine(prefix(), m_env.translate("Locking mailbox"));
    reply("+OK Mailbox open, " + QByteArray::number(m_env.count(index)) + " messages\r\n");
    // The flag is taken first, so it is used up even when mailOnMailer is off.
    if (!m_env.takeMailerStartedByUs(index) && m_env.mailOnMailer(index))
        m_env.queueCheck(index);
    return true;
}

// Marked messages count in neither number: sizes 100, 200 and 300 with the second marked give "+OK
// 2 400". Without an account the reply is "+OK 0 0".
void LocalServerSession::cmdStat(const QByteArray &)
{
    const int index = account();
    int unmarked = 0;
    qint64 total = 0;
    for (int i = 0; index >= 0 && i < m_env.count(index); ++i) {
        if (m_env.isMarked(index, i))
            continue;
        ++unmarked;
        total += m_env.size(index, i);
    }
    reply("+OK " + QByteArray::number(unmarked) + ' ' + QByteArray::number(total) + "\r\n");
}

void LocalServerSession::cmdList(const QByteArray &argument)
{
    const int index = account();
    if (!argument.isEmpty()) {
        // A negative position ends the handler with no reply of its own; the other message
        // commands do the same.
        const int p = position(argument);
        if (p >= 0) {
            reply("+OK " + QByteArray::number(p + 1) + ' ' +
                  QByteArray::number(m_env.size(index, p)) + "\r\n");
        }
        return;
    }
    replyLine(QByteArrayLiteral("+OK Mailbox scan listing follows\r\n"));
    for (int i = 0; index >= 0 && i < m_env.count(index); ++i) {
        // Marked messages are skipped but the rest keep their numbers: with the second of three
        // marked, 1 and 3 are listed.
        if (!m_env.isMarked(index, i))
            replyLine(QByteArray::number(i + 1) + ' ' + QByteArray::number(m_env.size(index, i)) +
                      "\r\n");
    }
    replyLine(QByteArrayLiteral(".\r\n"));
}

void LocalServerSession::cmdUidl(const QByteArray &argument)
{
    const int index = account();
    if (!argument.isEmpty()) {
        const int p = position(argument);
        if (p >= 0)
            reply("+OK " + QByteArray::number(p + 1) + ' ' + m_env.uniqueId(index, p) + "\r\n");
        return;
    }
    replyLine(QByteArrayLiteral("+OK Unique-ID listing follows\r\n"));
    for (int i = 0; index >= 0 && i < m_env.count(index); ++i) {
        if (!m_env.isMarked(index, i))
            replyLine(QByteArray::number(i + 1) + ' ' + m_env.uniqueId(index, i) + "\r\n");
    }
    replyLine(QByteArrayLiteral(".\r\n"));
}

void LocalServerSession::cmdTop(const QByteArray &argument)
{
    const char *cursor = argument.constData();
    const char *end = cursor + argument.size();
    // "3 10" gives message 3 and 10 body lines; the second scan goes on where the first stopped.
    int n = 0, lines = 0;
    // Numbers beyond int are taken at its limits: such a message or line count
    // gets the reply of any other number out of range.
    if (scanInt(cursor, end, n) == IntScan::NoNumber ||
        scanInt(cursor, end, lines) == IntScan::NoNumber)
        return reply(QByteArrayLiteral("-ERR bad line count argument\r\n"));
    // Turned back into text so that the number passes the same check as in the other commands.
    const int p = position(QByteArray::number(n));
    if (p < 0)
        return;
    // Opened before +OK is sent, because a failure could no longer be reported as -ERR afterwards.
    auto file = m_env.openMessage(account(), p);
    if (!file)
        return reply("-ERR message " + QByteArray::number(n) + " cannot be read\r\n");
    reply(QByteArrayLiteral("+OK Top of message follows\r\n"));
    startStream(MakeTopStream(std::move(file), lines), "... Message header sent");
}

void LocalServerSession::cmdRetr(const QByteArray &argument)
{
    const int p = position(argument);
    if (p < 0)
        return;
    const int index = account();
    auto file = m_env.openMessage(index, p);
    if (!file)
        return reply("-ERR message " + QByteArray::number(p + 1) + " cannot be read\r\n");
    reply("+OK " + QByteArray::number(m_env.size(index, p)) + " octets\r\n");
    // Recorded when the reply starts, not when the last piece of the body has gone out.
    m_env.messageRetrieved(index, p);
    startStream(MakeRetrStream(std::move(file)), "... Message body sent");
}

void LocalServerSession::startStream(std::unique_ptr<MessageStream> stream, const char *sentText)
{
    m_stream = std::move(stream);
    m_streamSentText = sentText;
}

void LocalServerSession::cmdDele(const QByteArray &argument)
{
    const int p = position(argument);
    if (p < 0)
        return;
    m_env.markDeleted(account(), p);
    reply("+OK message " + QByteArray::number(p + 1) + " marked for delete\r\n");
}

// Removes the mark from each message, so count and total cover the whole mailbox again.
void LocalServerSession::cmdRset(const QByteArray &)
{
    const int index = account();
    const int count = index < 0 ? 0 : m_env.count(index);
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        m_env.unmark(index, i);
        total += m_env.size(index, i);
    }
    reply("+OK maildrop has " + QByteArray::number(count) + " messages (" +
          QByteArray::number(total) + " octets)\r\n");
}

void LocalServerSession::cmdNoop(const QByteArray &)
{
    reply(QByteArrayLiteral("+OK No-op to you too!\r\n"));
}

void LocalServerSession::cmdQuit(const QByteArray &)
{
    const int index = account();
    // Deletions are committed and on disk before the client hears +OK.
    if (index >= 0 && !m_env.commitAndSync(index)) {
        logLine(prefix(), "Can't update the mailbox");
        reply(QByteArrayLiteral("-ERR some deleted messages not removed\r\n"));
    } else {
        if (index >= 0) {
            logLine(prefix(), m_env.translate("Mailbox updated"));
            m_env.accountChanged(index);
        }
        reply(QByteArrayLiteral("+OK Sayonara\r\n"));
    }
    closeNow();
}

// Safe to repeat: m_ended turns later calls into no-ops, so the mailbox is unlocked once.
void LocalServerSession::EndSession()
{
    if (m_ended)
        return;
    m_ended = true;
    m_stream.reset();
    const int index = account();
    if (index >= 0) {
        const QByteArray p = prefix();
        // Reloaded while still locked, so that the next session to get the lock does not meet a
        // list in the middle of loading.
        m_env.reload(index);
        m_env.unlockMailbox(index);
        logLine(p, m_env.translate("Unlocking mailbox"));
        m_env.accountChanged(index);
    }
    m_account = -1;
}
