// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One sign-in started from a window: the code flow of OAuthFlow, then the
// tokens into the token store. The tokens are written only once the provider
// has given them; a sign-in that fails or is cancelled leaves what is stored
// as it was. The window passes the way of opening the browser (the desktop's,
// through QDesktopServices).
#include "OAuthFlow.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class OAuthTokenStore;

class OAuthSignIn : public QObject
{
    Q_OBJECT
public:
    enum class Stage
    {
        Idle,
        WaitingForBrowser, // the provider's page is open; waiting for its redirect
        Storing,           // the tokens came; the store is writing them
    };

    OAuthSignIn(OAuthTokenStore &store, QObject *parent = nullptr);
    ~OAuthSignIn() override;

    // Starts signing in storeKey's account with provider; a sign-in still
    // running is cancelled first.
    void start(const OAuthProvider &provider, const QString &storeKey,
               const std::function<void(const QUrl &)> &openUrl);
    // Stops waiting: the loopback port closes and nothing is stored. A store
    // write already under way is let finish (it can't be taken back).
    void cancel();
    Stage stage() const { return m_stage; }

Q_SIGNALS:
    void browserOpened(const QUrl &url);
    // where: the keyring, or the owner-only file named.
    void signedIn(const QString &where);
    void failed(const QString &reason);
    void cancelled();

private:
    void tokensCame(const OAuthTokens &tokens);

    OAuthTokenStore &m_store;
    std::unique_ptr<OAuthFlow> m_flow;
    QString m_key;
    Stage m_stage = Stage::Idle;
    int m_run = 0; // tells a late answer of an earlier run from the current one
};
