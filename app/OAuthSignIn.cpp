// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthSignIn.h"

#include "OAuthTokenStore.h"

#include <QPointer>

// Takes one sign-in at a time through the stages Idle, WaitingForBrowser and Storing. start()
// builds a flow and hands its address to the caller, tokensCame() passes the tokens to the store,
// and the store's answer ends in signedIn or failed. Callbacks carry the number of their run and
// do nothing once m_run has moved on. The store must outlive this object.
OAuthSignIn::OAuthSignIn(OAuthTokenStore &store, QObject *parent) : QObject(parent), m_store(store)
{
}

OAuthSignIn::~OAuthSignIn() = default;

void OAuthSignIn::start(const OAuthProvider &provider, const QString &storeKey,
                        const std::function<void(const QUrl &)> &openUrl)
{
    if (m_stage == Stage::WaitingForBrowser)
        cancel();
    // A start during Storing skips cancel(), so this step alone silences the earlier write: with
    // m_run going from 1 to 2, the answer for run 1 is dropped.
    const int run = ++m_run;
    m_key = storeKey;
    m_stage = Stage::WaitingForBrowser;
    m_flow = std::make_unique<OAuthFlow>(provider);
    connect(m_flow.get(), &OAuthFlow::finished, this, [this, run](const OAuthTokens &t) {
        if (run == m_run && m_stage == Stage::WaitingForBrowser)
            tokensCame(t);
    });
    connect(m_flow.get(), &OAuthFlow::failed, this, [this, run](const QString &reason) {
        if (run != m_run || m_stage != Stage::WaitingForBrowser)
            return;
        m_stage = Stage::Idle;
        Q_EMIT failed(reason);
    });
    m_flow->authorize([this, openUrl](const QUrl &url) {
        Q_EMIT browserOpened(url);
        openUrl(url);
    });
}

void OAuthSignIn::cancel()
{
    if (m_stage != Stage::WaitingForBrowser)
        return;
    ++m_run;
    m_stage = Stage::Idle;
    // Deleting the flow closes its loopback port: a redirect that comes now
    // finds nobody, and no tokens are asked for.
    m_flow.reset();
    Q_EMIT cancelled();
}

void OAuthSignIn::tokensCame(const OAuthTokens &tokens)
{
    m_stage = Stage::Storing;
    const int run = m_run;
    // The answer may come after this object is deleted; self is null then, and is tested before
    // m_run is read.
    QPointer<OAuthSignIn> self(this);
    m_store.write(m_key, tokens, [self, run](bool ok, const QString &why) {
        if (!self || run != self->m_run)
            return;
        self->m_stage = Stage::Idle;
        if (!ok) {
            Q_EMIT self->failed(why);
            return;
        }
        Q_EMIT self->signedIn(self->m_store.usesFile() ? self->m_store.fallbackFile() : QString());
    });
}
