// SPDX-License-Identifier: GPL-3.0-or-later
#include "OAuthFlow.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QOAuthOobReplyHandler>
#include <QRandomGenerator>

namespace {

// Qt's handlers drop a token endpoint's error reply with a warning only: this
// one reports it, so that a refused grant ends the flow.
template <class Base> class CheckedReplyHandler : public Base
{
public:
    using Base::Base;
    // Set it right after construction: while it is empty, an error reply is dropped without a
    // word.
    std::function<void(const QString &)> onError;

    // Successful replies go to Qt's handler untouched. For a failed one, a body of
    // {"error":"invalid_grant"} reports "invalid_grant"; a body that is not JSON, such as an HTML
    // page, gives an empty code and falls back to the network error text.
    void networkReplyFinished(QNetworkReply *reply) override
    {
        if (reply->error() == QNetworkReply::NoError) {
            Base::networkReplyFinished(reply);
            return;
        }
        // The error body names the OAuth2 error (RFC 6749 5.2); no token in it.
        const QString code = QJsonDocument::fromJson(reply->readAll())
                                 .object()
                                 .value(QStringLiteral("error"))
                                 .toString();
        if (onError)
            onError(code.isEmpty() ? reply->errorString() : code);
    }
};

// RFC 7636 4.1: 43 to 128 characters; 32 random bytes give 43.
constexpr int kVerifierBytes = 32;

// Takes the bytes from the system's random source. The URL alphabet and the missing '=' padding
// keep the result within the characters RFC 7636 allows in a verifier.
QByteArray newVerifier()
{
    QByteArray bytes(kVerifierBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

OAuthFlow::OAuthFlow(const OAuthProvider &provider, QObject *parent)
    : QObject(parent), m_provider(provider),
      m_flow(std::make_unique<QOAuth2AuthorizationCodeFlow>())
{
    // The flow is the parent of the network manager, so both go away together.
    m_flow->setNetworkAccessManager(new QNetworkAccessManager(m_flow.get()));
    m_flow->setAuthorizationUrl(provider.authorizationUrl);
    m_flow->setAccessTokenUrl(provider.tokenUrl);
    m_flow->setClientIdentifier(provider.clientId);
    // Left unset for a provider that gave no secret.
    if (!provider.clientSecret.isEmpty())
        m_flow->setClientIdentifierSharedKey(provider.clientSecret);
    m_flow->setScope(provider.scope);
    // Called by Qt before each request is sent. It reads m_verifier at that moment, so authorize()
    // must have set a new one before grant().
    m_flow->setModifyParametersFunction([this](QAbstractOAuth::Stage stage,
                                               QMultiMap<QString, QVariant> *parameters) {
        if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
            // The hash is taken over the encoded verifier text, not over the random bytes behind
            // it, since that text is what the provider hashes when it compares the two.
            const QByteArray challenge =
                QCryptographicHash::hash(m_verifier, QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
            parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
            parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(m_verifier));
        }
    });
    connect(m_flow.get(), &QAbstractOAuth::granted, this, &OAuthFlow::grantedNow);
    // One failure may arrive through this signal, requestFailed and the reply handler's onError;
    // m_done lets only the first be reported.
    connect(m_flow.get(), &QAbstractOAuth2::error, this,
            [this](const QString &error, const QString &description, const QUrl &) {
                fail(description.isEmpty() ? error : error + QStringLiteral(": ") + description);
            });
    connect(m_flow.get(), &QAbstractOAuth::requestFailed, this, [this](QAbstractOAuth::Error) {
        fail(QStringLiteral("the provider refused the request"));
    });
}

// Defined here, where the flow class is complete: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
OAuthFlow::~OAuthFlow() = default;

void OAuthFlow::authorize(const std::function<void(const QUrl &)> &openUrl)
{
    // Opens a new run: without the reset, an object that has finished once would ignore every
    // later result.
    m_done = false;
    m_verifier = newVerifier();
    // Port 0 lets the system choose a free one, and LocalHost keeps the listener to this machine.
    // The flow owns the handler as its parent.
    auto *handler = new CheckedReplyHandler<QOAuthHttpServerReplyHandler>(QHostAddress::LocalHost,
                                                                          0, m_flow.get());
    handler->onError = [this](const QString &why) { fail(why); };
    if (!handler->isListening()) {
        fail(QStringLiteral("cannot listen on a loopback port for the redirect"));
        return;
    }
    // Must be in place before grant(), because the redirect address in the request comes from the
    // handler.
    m_flow->setReplyHandler(handler);
    // The lambda keeps its own copy of openUrl, as the signal may come after the caller's function
    // object is gone.
    connect(m_flow.get(), &QAbstractOAuth::authorizeWithBrowser, this,
            [openUrl](const QUrl &url) { openUrl(url); });
    m_flow->grant();
}

void OAuthFlow::refresh(const QByteArray &refreshToken)
{
    m_done = false;
    // An empty token can't be renewed, so this ends in failed() without asking the provider.
    if (refreshToken.isEmpty()) {
        fail(QStringLiteral("no refresh token: sign in again"));
        return;
    }
    // The refresh grant needs no redirect: no port is opened for it.
    auto *handler = new CheckedReplyHandler<QOAuthOobReplyHandler>(m_flow.get());
    handler->onError = [this](const QString &why) { fail(why); };
    m_flow->setReplyHandler(handler);
    m_flow->setRefreshToken(QString::fromLatin1(refreshToken));
    m_flow->refreshAccessToken();
}

void OAuthFlow::grantedNow()
{
    if (m_done)
        return;
    // Set before the signal goes out, so an error that comes in late can't add a failed() to this
    // finished().
    m_done = true;
    OAuthTokens t;
    t.accessToken = m_flow->token().toLatin1();
    t.refreshToken = m_flow->refreshToken().toLatin1();
    t.expiresAt = m_flow->expirationAt();
    // Frees the loopback port. After a refresh the cast gives null, because that handler never
    // listened.
    if (auto *handler = qobject_cast<QOAuthHttpServerReplyHandler *>(m_flow->replyHandler()))
        handler->close();
    Q_EMIT finished(t);
}

// The first outcome wins: a later failure, or one after the tokens came, is ignored. As the queued
// call is bound to this object, it is dropped if the flow is destroyed first.
void OAuthFlow::fail(const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    if (auto *handler = qobject_cast<QOAuthHttpServerReplyHandler *>(m_flow->replyHandler()))
        handler->close();
    // Always from the event loop: a caller connects after starting the flow.
    QMetaObject::invokeMethod(
        this, [this, reason] { Q_EMIT failed(reason); }, Qt::QueuedConnection);
}
