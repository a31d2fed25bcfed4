// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One check of one account: the POP3 client session as a state machine. It
// takes the connection's events and received bytes and answers through its
// environment (bytes to send, messages to file, log lines); it owns no socket
// and reads no process-wide state, so tests drive it byte by byte.
#include "ConnectorEnvironment.h"
#include "PipelineWindow.h"
#include "TokenSource.h"
#include "UidlBookkeeping.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <deque>
#include <memory>

class QFile;
class ServerInfo;

class ConnectorSession
{
public:
    // Lines longer than this without CR LF are not a POP3 reply.
    static constexpr qsizetype kMaxReplyLine = 64 * 1024;
    // A multi-line reply held in memory (UIDL, LIST, a header) beyond this is
    // refused rather than allowed to eat the memory; bodies go to a file.
    static constexpr qsizetype kMaxReplyBuffer = 64 * 1024 * 1024;
    // Of a multi-line reply the log takes this much: the log keeps a few
    // hundred lines, and splitting a whole listing into them costs many times
    // its size.
    static constexpr qsizetype kMaxLoggedReply = 64 * 1024;
    // A body may exceed its listed size: servers count bare LF line ends and
    // no dot-stuffing, which at most double it, and some add a few header
    // lines of their own at RETR. Beyond twice the size and this margin the
    // server is sending something else.
    static constexpr qint64 kBodyMargin = 64 * 1024;
    // Uids whose refused RETR was logged, kept across checks; a listing of
    // nothing but refused numbers starts again beyond this.
    static constexpr qsizetype kMaxRefusedLogged = 10000;
    // Free space kept beyond a message's own copies, so that the small
    // bookkeeping writes (lists, unique ids, journal, logs) never meet a full
    // disk because of our mail.
    static constexpr qint64 kSpaceReserve = 1024 * 1024;
    // With a server that takes pipelined commands (RFC 2449 PIPELINING):
    // headers asked for ahead of the message being decided, enough to keep
    // the server busy while we decide and file.
    static constexpr int kHeadersAhead = 16;

    using Phase = ConnectorPhase;

    ConnectorSession(ServerInfo &account, ConnectorEnvironment &env);
    ~ConnectorSession();
    ConnectorSession(const ConnectorSession &) = delete;
    ConnectorSession &operator=(const ConnectorSession &) = delete;

    // Prepares a new session (lock, reset of the session record, queue entry);
    // false when the mailbox is locked. The owner then connects.
    bool begin();
    // Connection events.
    void lookingUp();
    void connecting(quint16 port);
    void connected(quint16 port);
    void received(const QByteArray &bytes);
    // TLS: the peer's certificate failed the checks (errors joined); true when
    // the session goes on regardless (the user turned verification off), false
    // when it has ended the connection. Then the handshake's end.
    bool certificateErrors(const QByteArray &errors);
    void encrypted(const QByteArray &cipher);
    void disconnected(const QByteArray &unread = {});
    void socketError(const QByteArray &code);
    void timedOut();
    // The program ends or the account goes away: the connection is dropped
    // without QUIT and without the end-of-session steps.
    void abandon();

    // The user's break: immediate closes now, graceful ends at the next
    // decision point.
    void requestBreak(bool immediate);
    // Ends the session at once as an immediate break does (no QUIT, so the
    // server deletes nothing of it), for a reason the log and the account's
    // events give; the account leaves the queue to the next one.
    void breakNow(const QByteArray &reason);
    bool breakRequested() const { return m_check.breakRequest != BreakRequest::None; }
    void clearBreakRequest() { m_check.breakRequest = BreakRequest::None; }
    bool loginSent() const { return m_check.loginSent; }
    bool isOpen() const { return m_phase != Phase::Idle; }

    // The end-of-check action: plug-ins told, the external program started.
    void runEndOfCheckAction();

    // What a test or window may look at.
    Phase phase() const { return m_phase; }
    QByteArray lastCommand() const { return m_check.lastCommand; }
    bool hasUidl() const { return m_check.hasUidl; }
    bool hasTop() const { return m_check.hasTop; }
    // The server listed PIPELINING: several commands go out before replies.
    bool pipelining() const { return m_check.window.pipelining(); }

private:
    // How received bytes are taken: one-line replies (the log's "Command
    // mode"), or a multi-line reply (its "Receiving mode"): the status line,
    // then the data up to the terminating dot line.
    enum class Reading
    {
        Reply,
        Status,
        Data,
    };
    enum class BreakRequest
    {
        None,
        Graceful,  // ends at the next decision point, with QUIT
        Immediate, // the connection was closed at once
    };
    struct Decision
    {
        FilterAction action = FilterAction::None;
        DecisionSource source = DecisionSource::DownloadFilter;
    };
    using Awaited = PipelineWindow::Awaited;
    // What a server's "-ERR" to a command means.
    enum class OnError
    {
        // The session ends; unless a listing's reply came since the last error
        // taken as an answer (a DELE after a RETR), then it is one too.
        Ends,
        Answers, // an answer: the command was refused, the session goes on
        Handler, // the command's handler judges it (STLS, CAPA, a sign-in)
    };
    // One row per command: the phase of its reply, whether that is a listing
    // up to a dot line, what its "-ERR" means, and who takes the reply.
    struct Command
    {
        Phase phase;
        bool multiLine;
        OnError onError;
        void (*handler)(ConnectorSession &session, const Awaited &done, const QByteArray &reply,
                        bool error);
    };
    static const Command kCommands[];
    // The row of a phase; null for the phases that await no reply.
    static const Command *command(Phase phase);
    // A header that came and waits for its decision.
    struct Header
    {
        int number = 0;
        QByteArray text;
    };

    QByteArray prefix() const;
    void log(const QByteArray &text, const char *suffix = "") const;
    void event(const QByteArray &text);
    void setReading(Reading reading);
    // Neither closed nor closing: replies and events are still handled.
    bool handling() const { return m_phase != Phase::Idle && m_phase != Phase::Closing; }
    bool sendCommand(Phase next, const QByteArray &text, int number = 0, qint64 size = 0);
    bool startReply();
    void closeConnection();
    void closeWith(const QByteArray &logAndEvent);
    // The server broke the protocol: the session ends at once, without QUIT,
    // and what it handled since its last well-formed reply is not deleted.
    void protocolFault(const QByteArray &logAndEvent);
    // A reply's first line is "+OK" or "-ERR" (a SASL challenge where one is
    // due); else a protocol fault. A well-formed line confirms what came before.
    bool acceptReplyLine(const QByteArray &line);
    qint64 largestMessage() const;
    void dropTemporaryFile();

    void processInput();
    bool takeStatusLine();
    bool takeData();
    void handleReply(const QByteArray &reply);
    void noteUnansweredCapa();

    void onGreeting(const QByteArray &reply);
    void onStls(const QByteArray &reply, bool error);
    void onCapa(bool error);
    void logIn();
    void sendPassword();
    // OAuth2 sign-in (SASL over AUTH).
    void askForToken(bool renew);
    void tokenAnswered(const TokenAnswer &answer);
    void sendSaslLine(Phase next, const QByteArray &line, const QByteArray &shown);
    void onAuth(const QByteArray &reply, bool error);
    void onLoggedIn();
    // The server refused the login: automatic checks wait as its reply says.
    void onLoginRefused(const QByteArray &reply);
    void noteExpire();
    void onStat(const QByteArray &reply);
    void onUidl(bool error);
    void onList(bool error);
    void onTop(int n, bool error);
    void onRetr(int n, bool error);
    void onRetrRefused(int n);
    void onDele(bool error);
    void onDeleOld(bool error);
    void onQuit();

    bool stopIfBreakRequested();
    void stop();
    void advance();
    bool mayApply() const;
    bool mayStartNext() const;
    void sendLeftoverDeletes();
    void requestHeader(int n);
    void decide(int n, QByteArray header);
    Decision reachDecision(const ServerMessage &message) const;
    void applyDecision(const ServerMessage &message, Decision decision);
    void deleteFiltered(const ServerMessage &message);
    void leaveOnServer(const ServerMessage &message);
    void retrieve(int n);
    void finish();
    void deleteLeftover(int m);
    void logOut();
    bool stopForSpace(int n);
    bool limitReached() const;
    // The account keeps downloaded mail on the server (for a while).
    bool keepsMail() const;
    QByteArray sessionFigures() const;
    void releaseMailbox();
    void dropConnection();

    ServerInfo &m_account;
    ConnectorEnvironment &m_env;
    std::unique_ptr<UidlBookkeeping> m_book;

    Phase m_phase = Phase::Idle;
    Reading m_reading = Reading::Reply;
    // One check, from begin() to the next: started again by assignment, so
    // that nothing of one check leaks into the next.
    struct Check
    {
        BreakRequest breakRequest = BreakRequest::None;
        QByteArray lastCommand;
        PipelineWindow window;
        // Between the listing and logging out: the messages one by one, or in
        // a window when pipelining.
        bool messagesActive = false;
        bool listingDone = false; // every listed message was started
        // A break, a limit or a full disk: no further message is started; the
        // replies to commands already sent are taken, then the session logs out.
        bool stopping = false;
        bool topConfirmed = false; // one header came: TOP works, ask ahead
        int lastStarted = 0;       // the last message whose header or body was asked for
        int lastLeftover = 0;
        bool leftoversDone = false;
        bool capaAsked = false;
        QByteArray greeting;     // kept for APOP's timestamp across STLS
        bool encrypted = false;  // the TLS handshake has ended
        bool unverified = false; // certificate errors accepted by the user's choice
        // Set by a multi-line command whose errors are answers: its "-ERR", or
        // the next one of any command, is taken as an answer instead of ending
        // the session.
        bool tolerateError = false;
        bool hasUidl = false;
        bool hasList = false;
        bool hasTop = false;
        bool loginSent = false;
        bool readBusy = false;
        bool connected = false;  // counted in the active sessions
        bool spaceShort = false; // ended for want of disk space: done until there is room
        bool faulted = false;    // ended by a protocol fault: not retried at once
        bool byUser = false;     // asked for by hand, not by the schedule
        // OAuth2: whether a refused token was renewed yet.
        bool tokenRenewed = false;
    };
    Check m_check;
    // What the connection carries: dropped with it, and again at each check.
    struct Wire
    {
        QByteArray in;              // received, not yet taken
        QByteArray replyBuffer;     // multi-line data collected in memory
        QByteArray tail;            // last bytes of the data, to find a split terminator
        bool replyStarted = false;  // the oldest awaited reply is being read
        QByteArray replyLog;        // that reply so far, logged once whole
        qint64 replyLogOmitted = 0; // bytes of the multi-line reply the log does not take
        qint64 bodyLimit = 0;       // the body being received ends the session beyond this
        std::deque<Header> headers;
        // OAuth2: a client response that waits for the server's empty
        // challenge, and the ticket that lets a late answer of the token
        // source know whether it is still wanted.
        QByteArray saslResponse;
        std::shared_ptr<int> tokenTicket;
    };
    Wire m_wire;
    // Kept across checks: a server that once left CAPA unanswered is not
    // asked again, so that it does not time out every check.
    bool m_capaUnanswered = false;
    // Kept across checks: a refused RETR is logged once per uid.
    QSet<QByteArray> m_refusedLogged;
    // The session's temporary file for message bodies, kept between them.
    std::unique_ptr<QFile> m_tempFile;
};
