// SPDX-License-Identifier: GPL-3.0-or-later
// The connector session's OAuth2 sign-in: SASL XOAUTH2 or OAUTHBEARER over
// AUTH, with a token from the token source, only on an encrypted connection.
#include "ConnectorSession.h"

#include "SaslOAuth.h"
#include "ServerInfo.h"
#include "Translation.h"

#include <utility>

namespace {

QByteArray mechanism(AuthType type)
{
    return type == AuthType::OAuthBearer ? "OAUTHBEARER" : "XOAUTH2";
}

} // namespace

void ConnectorSession::askForToken(bool renew)
{
    const AccountSettings &s = m_account.Settings;
    if (!m_check.encrypted) {
        // The token is as good as a password for its lifetime.
        const QByteArray text =
            TrDataModule("OAuth2 sign-in needs TLS: the token is not sent over a clear connection");
        log(text);
        event(text);
        logOut();
        return;
    }
    m_account.Status = "Authentification";
    m_phase = Phase::Token;
    TokenSource *source = m_env.tokenSource();
    if (!source) {
        tokenAnswered({{}, TrDataModule("no token source")});
        return;
    }
    log(renew ? TrDataModule("Asking for a new OAuth2 token")
              : TrDataModule("Asking for the OAuth2 token"));
    m_wire.tokenTicket = std::make_shared<int>(0);
    const std::weak_ptr<int> ticket = m_wire.tokenTicket;
    source->requestToken(s, renew, [this, ticket](const TokenAnswer &answer) {
        // A session that ended, or asked again, meanwhile has no use for it.
        if (ticket.expired() || ticket.lock() != m_wire.tokenTicket)
            return;
        m_wire.tokenTicket.reset();
        tokenAnswered(answer);
    });
}

void ConnectorSession::tokenAnswered(const TokenAnswer &answer)
{
    if (m_phase != Phase::Token)
        return;
    const AccountSettings &s = m_account.Settings;
    if (answer.token.isEmpty() || !SaslOAuth::isSendable(answer.token)) {
        const QByteArray text =
            TrDataModule("OAuth2 token not available: ") +
            (answer.token.isEmpty() ? answer.error
                                    : TrDataModule("the token has invalid characters"));
        log(text);
        event(text);
        logOut();
        return;
    }
    if (!SaslOAuth::isSendable(s.User)) {
        const QByteArray text =
            TrDataModule("OAuth2 sign-in needs a user name without control characters");
        log(text);
        event(text);
        logOut();
        return;
    }
    const QByteArray response =
        s.AuthType == AuthType::OAuthBearer
            ? SaslOAuth::oauthBearerResponse(s.User, answer.token, s.Server, s.Port)
            : SaslOAuth::xoauth2Response(s.User, answer.token);
    const QByteArray command = "AUTH " + mechanism(s.AuthType);
    m_check.loginSent = true;
    if (command.size() + 1 + response.size() <= SaslOAuth::kMaxAuthCommand) {
        sendSaslLine(Phase::Auth, command + ' ' + response, command + " ***");
    } else {
        m_wire.saslResponse = response;
        sendSaslLine(Phase::Auth, command, command);
    }
}

void ConnectorSession::sendSaslLine(Phase next, const QByteArray &line, const QByteArray &shown)
{
    // A sign-in line is never pipelined: its reply decides what comes next.
    const bool first = m_check.window.isEmpty();
    Q_ASSERT(command(next));
    m_check.window.push({next});
    if (first && !startReply())
        return;
    // LastCommand and the log get the shown form: the line may carry the token.
    m_check.lastCommand = shown;
    m_env.send(line + "\r\n");
    log(shown, " >>");
}

void ConnectorSession::onAuth(const QByteArray &reply, bool error)
{
    const bool oauthBearer = m_account.Settings.AuthType == AuthType::OAuthBearer;
    QByteArray payload;
    if (SaslOAuth::isChallenge(reply, &payload)) {
        if (m_phase == Phase::Auth && !m_wire.saslResponse.isEmpty() && payload.isEmpty()) {
            const QByteArray response = std::exchange(m_wire.saslResponse, {});
            sendSaslLine(Phase::Auth, response, "***");
            return;
        }
        // Any other challenge is the provider's error; acknowledging it lets
        // the server end the exchange with its "-ERR".
        m_wire.saslResponse.clear();
        log(TrDataModule("OAuth2 error from server: ") + SaslOAuth::describeError(payload));
        const QByteArray ack = SaslOAuth::errorAcknowledgement(oauthBearer);
        sendSaslLine(Phase::AuthFailed, ack, ack);
        return;
    }
    if (!error) {
        onLoggedIn();
        return;
    }
    const QByteArray text = TrDataModule("Server reports error: ") + reply.trimmed();
    if (!m_check.tokenRenewed) {
        // An expired or revoked token: one new token per session, not a loop.
        m_check.tokenRenewed = true;
        log(text);
        askForToken(true);
        return;
    }
    onLoginRefused(reply);
    closeWith(text);
}
