// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Servers that refuse a login, and say why (RFC 2449 section 8, RFC 3206):
// automatic checks must not hammer them. A refused password waits for the
// user, a busy server is tried again later with a growing pause, and however
// the server answers, automatic logins refused within an hour stay few, so
// that a provider never locks the account for us.
#include "ServerInfo.h"

#include <QByteArray>
#include <QDateTime>

namespace LoginGuard {

// Refused automatic logins allowed within kTriesWindowSecs.
inline constexpr int kMaxFailedTries = 3;
inline constexpr qint64 kTriesWindowSecs = 3600;
// The first pause after a busy server, doubled for each refusal in a row up
// to the last: a minute lets a phone's session end; an hour is the window.
inline constexpr qint64 kFirstBackoffSecs = 60;
inline constexpr qint64 kMaxBackoffSecs = 3600;

enum class Code
{
    None,       // a plain "-ERR": taken as refused credentials
    Auth,       // [AUTH]
    SysTemp,    // [SYS/TEMP]
    SysPerm,    // [SYS/PERM]
    InUse,      // [IN-USE]
    LoginDelay, // [LOGIN-DELAY]
    Other,      // a code we do not know: as None
};

// The response code of a "-ERR" reply: "[" code "]" right after it, its
// hierarchy parts separated by "/"; an unknown sub-part counts as its parent.
[[nodiscard]] Code parseCode(const QByteArray &reply);

// A login was refused (with this code) at now, in an automatic check or in
// one the user asked for. Sets the account's wait.
void refused(LoginWait &wait, Code code, const QDateTime &now, bool automatic);
// A login went through.
void loggedIn(LoginWait &wait, const QDateTime &now);
// The user acts (a check by hand): nothing waits any more, and the count of
// refused automatic tries starts again.
void userActed(LoginWait &wait);
// An automatic check may log in now.
[[nodiscard]] bool mayStartAutomatically(const LoginWait &wait, const QDateTime &now);

} // namespace LoginGuard
