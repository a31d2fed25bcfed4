// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Getting and renewing the tokens of one provider: the authorization code flow
// with PKCE (S256) and a redirect to a loopback port of ours, and the refresh
// grant. The browser is opened by whoever handles openUrl (the desktop's
// browser, or a line printed for a headless machine).
#include "OAuthProviders.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <functional>
#include <memory>

class QOAuth2AuthorizationCodeFlow;

struct OAuthTokens
{
    QByteArray accessToken;
    QByteArray refreshToken;
    QDateTime expiresAt; // invalid when the provider did not say

    bool operator==(const OAuthTokens &) const = default;
};

Q_DECLARE_METATYPE(OAuthTokens)

class OAuthFlow : public QObject
{
    Q_OBJECT
public:
    explicit OAuthFlow(const OAuthProvider &provider, QObject *parent = nullptr);
    ~OAuthFlow() override;

    // Starts the code flow: listens on a free loopback port, then hands the
    // authorization address to openUrl. Ends with finished() or failed().
    void authorize(const std::function<void(const QUrl &)> &openUrl);
    // Asks for a new access token with a refresh token.
    void refresh(const QByteArray &refreshToken);

Q_SIGNALS:
    void finished(const OAuthTokens &tokens);
    void failed(const QString &reason);

private:
    void grantedNow();
    void fail(const QString &reason);

    OAuthProvider m_provider;
    std::unique_ptr<QOAuth2AuthorizationCodeFlow> m_flow;
    QByteArray m_verifier; // PKCE: sent with the code, its hash went with the request
    bool m_done = false;
};
