// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One account: its Account.cfg settings, its event list and the live fields of
// a check in progress.
#include "AccountId.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QTime>
#include <atomic>
#include <memory>

class MessInfoClass; // store/: the account's four message stores

// Deletes a store through a function made where the store type is complete
// (the store library), so that core, below store, destroys accounts without
// knowing that type. Made by converting std::default_delete there:
// `account.Inbox = std::make_unique<MessInfoClass>()`.
struct StoreDeleter
{
    void (*destroy)(MessInfoClass *) = nullptr;

    StoreDeleter() = default;
    template <class T>
    StoreDeleter(std::default_delete<T>)
        : destroy([](MessInfoClass *p) { std::default_delete<T>()(static_cast<T *>(p)); })
    {
    }
    void operator()(MessInfoClass *p) const
    {
        // A store made without going through std::default_delete has no way out.
        Q_ASSERT(destroy);
        destroy(p);
    }
};
using StorePtr = std::unique_ptr<MessInfoClass, StoreDeleter>;

// How the end-of-check action starts the mail program; Account.cfg keeps the
// number, and a number outside these is kept as it was read.
enum class MailerWindow : int
{
    InBackground = 0,
    Active = 1,
    Minimised = 2
};

// How the account logs in; Account.cfg's AuthType numbers. Any other number
// read from the file is kept, and the session refuses it by its number.
enum class AuthType : int
{
    UserPass = 0,
    Apop = 1,
    XOAuth2 = 2,     // SASL XOAUTH2 with an OAuth2 access token, over TLS only
    OAuthBearer = 3, // SASL OAUTHBEARER (RFC 7628), over TLS only
};

inline bool IsOAuth(AuthType type)
{
    return type == AuthType::XOAuth2 || type == AuthType::OAuthBearer;
}

// The connection's security; Account.cfg's Security numbers.
enum class Security : int
{
    Plain = 0,
    Tls = 1,  // TLS from the start (port 995)
    Stls = 2, // STLS after the greeting
};

// The settings persisted in Account.cfg.
struct AccountSettings
{
    QByteArray Name;
    QByteArray Server;
    int Port = 110;
    ::AuthType AuthType = AuthType::UserPass;
    QByteArray User;
    QByteArray Password; // in clear in memory only
    // Account.cfg holds the keyring marker instead of the scrambled password;
    // the password itself comes from the desktop keyring at start.
    bool PasswordInKeyring = false;
    ::Security Security = Security::Plain;
    // Off only when the user accepts a server whose certificate can't be checked.
    bool VerifyCertificate = true;
    // The provider of the OAuth2 sign-in, a section of the providers file; the
    // tokens themselves are kept elsewhere, never in Account.cfg.
    QByteArray OAuthProvider;
    bool Startup = false;
    bool Period = false;
    QTime Interval = QTime(0, 15, 0);
    bool IgnoreAll = false;
    int MessOnServer = 0;
    int LeaveDays = 7;
    bool MailOnMailer = false;
    bool AlertMailer = false;
    QByteArray CommandLine;
    QByteArray Parameters;
    MailerWindow MailerStartup = MailerWindow::InBackground;
    bool TrayFlash = true;
    // The authentication service ids of the account's provider, separated by
    // blanks or commas: only its own Authentication-Results lines are read.
    QByteArray AuthServIds;
    QString Directory; // full path, no trailing separator

    bool operator==(const AccountSettings &) const = default;
};

// Why automatic checks of an account wait, and for how long (main thread
// only; retrieval/LoginGuard decides). Not kept across runs.
struct LoginWait
{
    enum class Reason
    {
        None,
        Refused,   // the server refused the credentials: until they change
        Permanent, // the server's lasting fault (SYS/PERM): until the user acts
        Later,     // busy or asked to wait: until `until`
    };
    Reason reason = Reason::None;
    QDateTime until;
    int backoffSteps = 0;         // temporary refusals in a row
    QList<QDateTime> failedTries; // automatic logins refused within the last hour
    int loginDelaySecs = 0;       // the server's LOGIN-DELAY capability
    QDateTime lastLogin;
    bool userAsked = false; // the check now queued or running was asked for by hand

    // The user has to do something before automatic checks go on.
    bool needsAttention() const { return reason == Reason::Refused || reason == Reason::Permanent; }
};

class ServerInfo
{
public:
    explicit ServerInfo(const AccountSettings &settings) : Settings(settings) {}
    ServerInfo(const ServerInfo &) = delete;
    ServerInfo &operator=(const ServerInfo &) = delete;

    // Given by the account list when the account is added; never changes.
    AccountId Id;
    AccountSettings Settings;
    QList<QByteArray> EventList;

    // Bound to Directory + /Inbox, /Processing, /Server, /Last at registration.
    StorePtr Inbox, Processing, Server, Last;

    // Shared with the local server and the processing thread.
    std::atomic<bool> MailboxLocked{false};
    // A connector session of this account runs (main thread only): the
    // mailbox stays locked until it is over, whatever the processing does.
    bool SessionOpen = false;
    // Free bytes the account's folder must have before its next check; 0 when
    // its last session did not stop for want of space (main thread only).
    qint64 SpaceWanted = 0;
    QDateTime LastCheck = QDateTime::currentDateTime();

    // Session record read by the progress display; reset at every check.
    QByteArray Status = QByteArrayLiteral("Idle");
    int StatCount = 0;
    int Processed = 0;
    int Retrieved = 0;
    std::atomic<int> ProcessedByWorker{0};
    // Messages this check filed into the Inbox, and of them those marked as
    // spam (counted by the processing thread).
    std::atomic<int> CheckFiled{0};
    std::atomic<int> CheckSpam{0};
    qint64 StatSize = 0;
    qint64 CurrentSize = 0;
    qint64 BytesDone = 0;
    qint64 BytesRetrieved = 0;
    qint64 CurrentReceived = 0;
    // When the running (or last) session began; the progress display's clock.
    QDateTime SessionStart;

    bool MailerStartedByUs = false;
    // Unique ids of Inbox messages a mail client has retrieved in this run
    // (main thread only): such a message is never rewritten, the client
    // already holds its text.
    QSet<QByteArray> FetchedIds;

    // Found by the last checks (main thread only), for the log said once and
    // the account dialog's note: the server has no UIDL, so mail the account
    // keeps is deleted after all; the days the server keeps mail (RFC 2449
    // EXPIRE), -1 unknown or never.
    bool KeepWithoutUidl = false;
    LoginWait Wait;
    int ServerExpireDays = -1;
    int ExpireLogged = -1;
};
