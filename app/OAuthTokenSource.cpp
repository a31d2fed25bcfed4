// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthTokenSource.h"

#include "ServerInfo.h"
#include "Translation.h"

// Gets an access token for an account: finds its provider, reads the stored tokens, then answers
// with the stored one or renews it and stores the result. The answer carries either a token or an
// error text, and may come before requestToken() returns. The source must outlive its requests,
// since the callbacks hold a plain this.
OAuthTokenSource::OAuthTokenSource(QStringList providerFiles, OAuthTokenStore &store)
    : m_providers(std::move(providerFiles)), m_store(store)
{
}

// Provider and user joined by a slash: provider demo with user ann gives demo/ann. A change of
// either leads to another entry.
QString OAuthTokenSource::storeKey(const AccountSettings &account)
{
    return QString::fromUtf8(account.OAuthProvider) + QLatin1Char('/') +
           QString::fromUtf8(account.User);
}

void OAuthTokenSource::requestToken(const AccountSettings &account, bool renew,
                                    std::function<void(const TokenAnswer &)> answer)
{
    QString problem;
    const auto provider =
        OAuthProviders::find(m_providers, QString::fromUtf8(account.OAuthProvider), &problem);
    if (!provider) {
        answer({{}, problem.toUtf8()});
        return;
    }
    const QString key = storeKey(account);
    // Built before the read, because account is a reference that may be gone when the callback
    // runs.
    const QByteArray signIn = FillPlaceholders(
        TrDataModule("not signed in: run quorvel --authorize \"%1\""), {account.Name});
    m_store.read(key, [this, provider = *provider, key, renew, answer,
                       signIn](const std::optional<OAuthTokens> &stored, const QString &why) {
        if (!stored) {
            // An empty reason means that nothing is stored, so the user is told how to sign in; a
            // read problem is passed on instead.
            answer({{}, why.isEmpty() ? signIn : why.toUtf8()});
            return;
        }
        // At 12:00:00 a token that ends at 12:00:45 is renewed, one that ends at 12:02:00 is
        // handed out. A token without an expiry time is used until the caller asks for renewal.
        const QDateTime soon = QDateTime::currentDateTime().addSecs(kRenewBeforeSecs);
        if (!renew && !stored->accessToken.isEmpty() &&
            (!stored->expiresAt.isValid() || stored->expiresAt > soon)) {
            answer({stored->accessToken, {}});
            return;
        }
        if (stored->refreshToken.isEmpty()) {
            answer({{}, signIn});
            return;
        }
        auto *flow = new OAuthFlow(provider);
        const QByteArray oldRefresh = stored->refreshToken;
        QObject::connect(flow, &OAuthFlow::finished, flow,
                         [this, flow, key, answer, oldRefresh](const OAuthTokens &fresh) {
                             // Not deleted at once: this runs inside the flow's own signal.
                             flow->deleteLater();
                             OAuthTokens keep = fresh;
                             // Providers may keep the refresh token and not send it again.
                             if (keep.refreshToken.isEmpty())
                                 keep.refreshToken = oldRefresh;
                             m_store.write(key, keep, [answer, keep](bool ok, const QString &why) {
                                 Q_UNUSED(ok);
                                 Q_UNUSED(why);
                                 // Not stored: it still serves this session.
                                 answer({keep.accessToken, {}});
                             });
                         });
        QObject::connect(flow, &OAuthFlow::failed, flow,
                         [flow, answer, signIn](const QString &reason) {
                             flow->deleteLater();
                             answer({{},
                                     FillPlaceholders(TrDataModule("token refresh failed (%1); %2"),
                                                      {reason.toUtf8(), signIn})});
                         });
        flow->refresh(stored->refreshToken);
    });
}
