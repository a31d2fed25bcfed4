// SPDX-License-Identifier: GPL-3.0-or-later
#include "LoginGuard.h"

#include <algorithm>

namespace LoginGuard {

Code parseCode(const QByteArray &reply)
{
    QByteArray t = reply.trimmed();
    if (!t.startsWith("-ERR") && !t.startsWith("-err") && !t.startsWith("-Err"))
        return Code::None;
    t = t.mid(4).trimmed();
    if (!t.startsWith('['))
        return Code::None;
    const qsizetype close = t.indexOf(']');
    if (close < 0)
        return Code::None;
    const QByteArray code = t.mid(1, close - 1).toUpper();
    const QByteArray top = code.left(code.indexOf('/') < 0 ? code.size() : code.indexOf('/'));
    // The slash in the prefix makes the test match whole parts: "SYS/PERMX" is not SysPerm and
    // ends as SysTemp through top.
    if (code == "SYS/TEMP" || code.startsWith("SYS/TEMP/"))
        return Code::SysTemp;
    if (code == "SYS/PERM" || code.startsWith("SYS/PERM/"))
        return Code::SysPerm;
    if (top == "SYS")
        return Code::SysTemp; // a fault of the system: not the credentials
    if (top == "AUTH")
        return Code::Auth;
    if (top == "IN-USE")
        return Code::InUse;
    if (top == "LOGIN-DELAY")
        return Code::LoginDelay;
    return Code::Other;
}

namespace {

void dropOldTries(LoginWait &wait, const QDateTime &now)
{
    // A try exactly 3600 seconds old is already out. One later than now, left by a clock set back,
    // goes too, or it would stay until the clock caught up.
    wait.failedTries.removeIf(
        [&](const QDateTime &t) { return t.secsTo(now) >= kTriesWindowSecs || t > now; });
}

} // namespace

void refused(LoginWait &wait, Code code, const QDateTime &now, bool automatic)
{
    if (automatic) {
        dropOldTries(wait, now);
        wait.failedTries.append(now);
    }
    switch (code) {
    case Code::SysPerm:
        wait.reason = LoginWait::Reason::Permanent;
        return;
    case Code::SysTemp:
    case Code::InUse:
    case Code::LoginDelay: {
        // The pauses run 60, 120, 240, 480, 960, 1920, then 3600 seconds: step 6 gives 3840, which
        // the cap cuts. Limiting the step also keeps the shift from overflowing after many
        // refusals.
        const int step = std::min(wait.backoffSteps, 6);
        qint64 pause = std::min(kFirstBackoffSecs << step, kMaxBackoffSecs);
        // Applied after the cap, so a server's longer delay wins: 7200 gives 7200 even at the
        // first refusal.
        if (code == Code::LoginDelay)
            pause = std::max<qint64>(pause, wait.loginDelaySecs);
        wait.backoffSteps += 1;
        wait.reason = LoginWait::Reason::Later;
        wait.until = now.addSecs(pause);
        return;
    }
    case Code::None:
    case Code::Auth:
    case Code::Other:
        wait.reason = LoginWait::Reason::Refused;
        return;
    }
}

void loggedIn(LoginWait &wait, const QDateTime &now)
{
    wait.reason = LoginWait::Reason::None;
    wait.until = {};
    wait.backoffSteps = 0;
    wait.failedTries.clear();
    wait.lastLogin = now;
}

// backoffSteps stays, so a server still busy after a check by hand goes on with the longer pauses;
// loggedIn resets it.
void userActed(LoginWait &wait)
{
    wait.reason = LoginWait::Reason::None;
    wait.until = {};
    wait.failedTries.clear();
    wait.userAsked = true;
}

bool mayStartAutomatically(const LoginWait &wait, const QDateTime &now)
{
    if (wait.needsAttention())
        return false;
    if (wait.reason == LoginWait::Reason::Later && wait.until.isValid() && now < wait.until)
        return false;
    if (wait.loginDelaySecs > 0 && wait.lastLogin.isValid() &&
        wait.lastLogin.secsTo(now) < wait.loginDelaySecs && wait.lastLogin <= now)
        return false;
    // wait is const here, so old tries are skipped, not removed, by the same bounds as in
    // dropOldTries. After three refusals a start is possible again once the oldest is 3600 seconds
    // old.
    const auto recent =
        std::count_if(wait.failedTries.cbegin(), wait.failedTries.cend(), [&](const QDateTime &t) {
            return t <= now && t.secsTo(now) < kTriesWindowSecs;
        });
    return recent < kMaxFailedTries;
}

} // namespace LoginGuard
