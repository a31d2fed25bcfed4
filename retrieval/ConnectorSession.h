#pragma once
// One check of one account: the POP3 client session as a state machine. It
// takes the connection's events and received bytes and answers through its
// environment (bytes to send, messages to file, log lines); it owns no socket,
// so tests drive it byte by byte.
#include "ConnectorEnvironment.h"
#include "UidlBookkeeping.h"

#include <QByteArray>
#include <QDateTime>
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
    // Free space kept beyond a message's own copies, so that the small
    // bookkeeping writes (lists, unique ids, journal, logs) never meet a full
    // disk because of our mail.
    static constexpr qint64 kSpaceReserve = 1024 * 1024;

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
    bool breakRequested() const { return m_breakRequested; }
    void clearBreakRequest() { m_breakRequested = false; }
    bool loginSent() const { return m_loginSent; }
    bool isOpen() const { return m_open; }

    // The end-of-check action: plug-ins told, the external program started.
    void runEndOfCheckAction();

    // The command and reply a test or window may look at.
    QByteArray lastCommand() const { return m_lastCommand; }
    bool hasUidl() const { return m_hasUidl; }
    bool hasTop() const { return m_hasTop; }

private:
    QByteArray prefix() const;
    void log(const QByteArray &text, const char *suffix = "");
    void event(const QByteArray &text);
    void setCommandMode(bool on);
    void sendCommand(const QByteArray &text);
    void sendMultiLine(const QByteArray &text);
    void closeWith(const QByteArray &logAndEvent);
    void fail(const QByteArray &logAndEvent) { closeWith(logAndEvent); }

    void processInput();
    bool takeStatusLine();
    bool takeData();
    void handleReply(const QByteArray &reply);
    void dispatch(const QByteArray &reply, bool error);

    void onGreeting(const QByteArray &reply);
    void onStls(const QByteArray &reply, bool error);
    void logIn();
    void sendPassword();
    void onLoggedIn();
    void onStat(const QByteArray &reply);
    void onUidl(bool error);
    void onList(bool error);
    void onTop(bool error);
    void onRetr(bool error);
    void onDele(bool error);
    void onQuit();

    void requestHeader(int n);
    void decide(int n, const QByteArray &header);
    void retrieve(int n);
    void finish();
    bool stopForSpace(int n);
    bool limitReached() const;
    QByteArray sessionFigures() const;
    int numberInLastCommand() const;
    void releaseMailbox();
    void dropConnection();

    ServerInfo &m_account;
    ConnectorEnvironment &m_env;
    std::unique_ptr<UidlBookkeeping> m_book;

    QByteArray m_in;          // received, not yet taken
    QByteArray m_replyBuffer; // multi-line data collected in memory
    QByteArray m_tail;        // last bytes of the data, to find a split terminator
    QByteArray m_lastCommand;
    QByteArray m_greeting;      // kept for APOP's timestamp across STLS
    bool m_encrypted = false;   // the TLS handshake has ended
    bool m_awaitingTls = false; // "+OK" to STLS taken, handshake running
    bool m_unverified = false;  // certificate errors accepted by the user's choice
    bool m_commandMode = true;
    bool m_expectStatus = false;
    bool m_tolerateError = false;
    bool m_bodyToFile = false;
    bool m_hasUidl = false;
    bool m_hasList = false;
    bool m_hasTop = false;
    int m_oldDeletePhase = 0;
    bool m_breakRequested = false;
    bool m_immediateBreak = false;
    bool m_loginSent = false;
    bool m_readBusy = false;
    bool m_open = false;       // between begin() and the end of the connection
    bool m_connected = false;  // counted in ActiveConnectorSessions
    bool m_closing = false;    // close() asked; nothing more is handled
    bool m_spaceShort = false; // ended for want of disk space: done until there is room
    QDateTime m_sessionStart;
    std::unique_ptr<QFile> m_tempFile;
};
