// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One local POP3 session without its socket: takes received bytes, gives back
// the bytes to send in pieces, and says when the connection is to be closed.
// Command lines are handled one at a time, in order; the next line waits until
// the reply of the previous one (a whole message, for RETR) has been given out.
//
//   greeting sent -> not logged in -> logged in (mailbox locked) -> ended
//
// A QTcpSocket adapter (LocalServer) drives it; tests and the fuzzer drive it
// directly.
#include "LocalServerEnv.h"
#include "LocalServerStream.h"
#include "LoginThrottle.h"

#include <QByteArray>
#include <QDateTime>
#include <memory>

class LocalServerSession
{
public:
    // A command line is limited so that a client sending no CR LF cannot grow
    // the buffer without bound; 64 KiB is far above any POP3 command (RFC 2449
    // allows 255 octets) and still small per connection.
    static constexpr qsizetype kMaxLineLength = 64 * 1024;

    LocalServerSession(LocalServerEnv &env, QByteArray stamp);
    ~LocalServerSession();
    LocalServerSession(const LocalServerSession &) = delete;
    LocalServerSession &operator=(const LocalServerSession &) = delete;

    // "<" random "." days since 30.12.1899 with six decimals "@" host ">".
    static QByteArray makeStamp(int random, const QDateTime &now, const QByteArray &hostName);

    // Failed logins of this client slow its later answers for that name (see
    // LoginThrottle); without a throttle every answer comes at once.
    void setLoginThrottle(LoginThrottle *throttle, QByteArray client);

    void received(QByteArrayView bytes);
    // The next piece to send, at most max bytes; empty when nothing is to be
    // sent now. Handles buffered command lines as needed.
    QByteArray nextPiece(qsizetype max);
    // True while a reply is partly given out or a whole line waits: the
    // adapter stops reading from the socket meanwhile (input back-pressure).
    bool isBusy() const;
    // While a login's answer is held back by the throttle: how long until it
    // may be given out (nextPiece() gives nothing before); 0 when none is held.
    qint64 holdMs() const;
    // Close the connection once everything given out has been sent.
    bool closeRequested() const { return m_close; }
    // The end of the session, whatever caused it; does its clean-up once.
    void EndSession();

    bool isLoggedIn() const { return m_account >= 0; }
    const QByteArray &stamp() const { return m_stamp; }

private:
    struct Command
    {
        const char *name;
        bool needsLogin;
        void (LocalServerSession::*handler)(const QByteArray &argument);
    };
    static const Command kCommands[];

    // A login to check: PASS with m_user and the password, or APOP's argument.
    struct LoginAttempt
    {
        bool apop = false;
        QByteArray argument;
    };
    // A login held back: still to be checked, or checked and refused.
    struct HeldLogin
    {
        enum class Kind
        {
            None,
            Attempt,
            Refusal
        };
        Kind kind = Kind::None;
        LoginAttempt attempt;
        qint64 dueMs = 0; // a refusal's moment
    };

    bool hasLine() const;
    void login(const LoginAttempt &attempt);
    // The account the attempt logs in to; -1 when it fails.
    int checkLogin(const LoginAttempt &attempt) const;
    QByteArray loginName(const LoginAttempt &attempt) const;
    // Gives out a held answer when it is due; false while it still waits.
    bool resumeHeld();
    void handleLine(QByteArray line);
    void reply(const QByteArray &text);
    void replyLine(const QByteArray &line); // a line of a multi-line reply
    void logLine(QByteArrayView prefix, QByteArray text);
    QByteArray prefix() const;
    int account(); // the logged-in account's current index, -1 if gone
    void closeNow();
    // Appends the stream's next bytes; true when the stream has ended.
    bool nextFromStream(QByteArray &piece, qsizetype max);

    // Message number checks common to the mail commands; -1 after a refusal.
    int position(const QByteArray &number);
    bool openMailbox(int account);
    void startStream(std::unique_ptr<MessageStream> stream, const char *sentText);

    void cmdUser(const QByteArray &argument);
    void cmdPass(const QByteArray &argument);
    void cmdApop(const QByteArray &argument);
    void cmdStat(const QByteArray &argument);
    void cmdList(const QByteArray &argument);
    void cmdUidl(const QByteArray &argument);
    void cmdTop(const QByteArray &argument);
    void cmdRetr(const QByteArray &argument);
    void cmdDele(const QByteArray &argument);
    void cmdRset(const QByteArray &argument);
    void cmdNoop(const QByteArray &argument);
    void cmdQuit(const QByteArray &argument);

    LocalServerEnv &m_env;
    QByteArray m_stamp;
    QByteArray m_user;
    QByteArray m_password;
    int m_account = -1;
    AccountId m_accountId;
    QByteArray m_buffer;     // received, not yet handled
    qsizetype m_scanned = 0; // bytes of m_buffer known to hold no CR LF
    QByteArray m_out;        // reply text, given out from m_outAt on
    qsizetype m_outAt = 0;
    std::unique_ptr<MessageStream> m_stream;
    const char *m_streamSentText = nullptr;
    bool m_close = false;
    bool m_ended = false;
    LoginThrottle *m_throttle = nullptr;
    QByteArray m_client;
    HeldLogin m_held;
};
