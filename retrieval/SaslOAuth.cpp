// SPDX-License-Identifier: GPL-3.0-or-later
#include "SaslOAuth.h"

namespace SaslOAuth {

namespace {

// RFC 5801 saslname: "," and "=" escaped.
QByteArray saslName(const QByteArray &name)
{
    QByteArray out;
    // One pass over the input, so the "=" of an inserted "=2C" is not escaped again: "a,b=c"
    // becomes "a=2Cb=3Dc".
    for (char c : name) {
        if (c == ',')
            out += "=2C";
        else if (c == '=')
            out += "=3D";
        else
            out += c;
    }
    return out;
}

QByteArray printable(QByteArray text)
{
    for (char &c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes;
        // the unsigned value keeps UTF-8 text intact.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n' || c == '\t')
            c = ' '; // a pretty-printed JSON stays readable on one line
        else if (u < 0x20 || u == 0x7f)
            c = '?';
    }
    if (text.size() > kMaxShownError)
        text = text.left(kMaxShownError) + "...";
    return text;
}

} // namespace

bool isSendable(const QByteArray &value)
{
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            return false;
    }
    return !value.isEmpty();
}

QByteArray xoauth2Response(const QByteArray &user, const QByteArray &token)
{
    // The literal is split after \x01 because a hex escape takes in every hex digit that follows:
    // "\x01auth" would begin with the byte 0x1a.
    return ("user=" + user +
            "\x01"
            "auth=Bearer " +
            token + "\x01\x01")
        .toBase64();
}

QByteArray oauthBearerResponse(const QByteArray &user, const QByteArray &token,
                               const QByteArray &host, int port)
{
    // The user name is escaped because commas delimit the GS2 header. The values are not checked
    // here, so isSendable has to be asked first.
    return ("n,a=" + saslName(user) +
            ",\x01"
            "host=" +
            host +
            "\x01"
            "port=" +
            QByteArray::number(port) +
            "\x01"
            "auth=Bearer " +
            token + "\x01\x01")
        .toBase64();
}

QByteArray errorAcknowledgement(bool oauthBearer)
{
    return oauthBearer ? QByteArray("\x01").toBase64() : QByteArray();
}

// payload must point to an object; it is written only when the result is true, and is empty for a
// bare "+".
bool isChallenge(const QByteArray &reply, QByteArray *payload)
{
    // "+OK" is a reply, "+" alone or "+ ..." a challenge.
    if (!reply.startsWith('+') ||
        (reply.size() > 1 && reply[1] != ' ' && reply[1] != '\r' && reply[1] != '\n'))
        return false;
    *payload = reply.mid(1).trimmed();
    return true;
}

QByteArray describeError(const QByteArray &payload)
{
    if (payload.isEmpty())
        return "(empty)";
    // Decoding stops at a stray character instead of skipping it, so plain text is shown as it
    // came.
    const auto decoded =
        QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return "(not base64) " + printable(payload);
    return printable(*decoded);
}

} // namespace SaslOAuth
