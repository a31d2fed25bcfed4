// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's token source for OAuth2 accounts: the stored token while it
// is good for another minute, else a new one through the refresh grant (then
// stored again); an account never signed in is told how to sign in.
#include "OAuthTokenStore.h"
#include "TokenSource.h"

#include <QString>
#include <QStringList>

class OAuthTokenSource : public TokenSource
{
public:
    // A token that expires sooner than this is renewed first: a session that
    // starts with it may still be signing in when it runs out.
    static constexpr int kRenewBeforeSecs = 60;

    // providerFiles as MailProviders::files gives them.
    OAuthTokenSource(QStringList providerFiles, OAuthTokenStore &store);
    OAuthTokenSource(const QString &providersFile, OAuthTokenStore &store)
        : OAuthTokenSource(QStringList{providersFile}, store)
    {
    }

    void requestToken(const AccountSettings &account, bool renew,
                      std::function<void(const TokenAnswer &)> answer) override;

    // The store's key of an account's tokens: its provider and user.
    static QString storeKey(const AccountSettings &account);

private:
    QStringList m_providers;
    OAuthTokenStore &m_store;
};
