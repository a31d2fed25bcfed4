// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where a session signing in with OAuth2 gets its access token. The program's
// source asks the account's provider (and keeps the tokens out of Account.cfg);
// tests give their own. Main thread only.
#include <QByteArray>
#include <functional>

struct AccountSettings;

// A token, or why there is none (for the log: never the token itself).
struct TokenAnswer
{
    QByteArray token;
    QByteArray error;
};

class TokenSource
{
public:
    virtual ~TokenSource() = default;

    // Asks for the account's access token. renew: the server refused the last
    // one, so a stored token that still looks valid is not good enough. The
    // answer may come at once or later from the event loop; a session that has
    // ended by then ignores it.
    virtual void requestToken(const AccountSettings &account, bool renew,
                              std::function<void(const TokenAnswer &)> answer) = 0;
};
