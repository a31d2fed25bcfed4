// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The SASL messages of an OAuth2 sign-in over POP3's AUTH command (RFC 5034):
// XOAUTH2 and OAUTHBEARER (RFC 7628). Pure functions over bytes.
#include <QByteArray>

namespace SaslOAuth {

// RFC 5034 4: an AUTH command with its initial response must fit in 255
// octets; a longer one goes out after the server's empty challenge.
constexpr qsizetype kMaxAuthCommand = 255;
// A provider's error payload longer than this is cut in the log.
constexpr qsizetype kMaxShownError = 1024;

// A token or user name that would break the message's \x01 separators or the
// command line; such a value is never sent.
[[nodiscard]] bool isSendable(const QByteArray &value);

// The client's first message, base64-encoded. XOAUTH2:
// "user=" user ^A "auth=Bearer " token ^A ^A.
QByteArray xoauth2Response(const QByteArray &user, const QByteArray &token);
// OAUTHBEARER (RFC 7628 3.1): a GS2 header with the authorization identity,
// then host, port and the bearer token as key=value pairs.
QByteArray oauthBearerResponse(const QByteArray &user, const QByteArray &token,
                               const QByteArray &host, int port);
// After an error challenge the client answers so that the server ends the
// exchange with its failure reply: an empty line for XOAUTH2, ^A for
// OAUTHBEARER (RFC 7628 3.2.3), base64-encoded.
QByteArray errorAcknowledgement(bool oauthBearer);

// A "+ " continuation line (RFC 5034 4): true, with its base64 payload.
[[nodiscard]] bool isChallenge(const QByteArray &reply, QByteArray *payload);
// A challenge's payload as a line for the log: the provider's JSON as sent,
// on one line, other control bytes replaced; a payload that is not base64 is
// named so.
QByteArray describeError(const QByteArray &payload);

} // namespace SaslOAuth
