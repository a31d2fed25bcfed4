// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Authentication-Results" (RFC 8601) and "ARC-Authentication-Results"
// (RFC 8617) header fields: who checked the sender (the authentication
// service id) and what each check (SPF, DKIM, DMARC, ...) concluded. Only the
// receiving provider's own line means anything; any other is text the sender
// wrote, so callers pick the line by its id (TrustedAuthResults).
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// "ptype.property=value", e.g. "header.from=example.com"; a bare
// "name=value" some providers write ("action=quarantine") has no type.
struct AuthResultProperty
{
    QByteArray type; // lower case; empty for a bare name
    QByteArray name; // lower case
    QByteArray value;
    bool operator==(const AuthResultProperty &) const = default;
};

// One "method=result" with what follows it up to the next ";".
struct AuthResultInfo
{
    QByteArray method;  // lower case, without its "/version"
    QByteArray result;  // lower case: "pass", "fail", "none", ...
    QByteArray reason;  // "reason=" value, unquoted
    QByteArray comment; // the text of its comments, joined by blanks
    QList<AuthResultProperty> properties;
    bool operator==(const AuthResultInfo &) const = default;
};

struct AuthResultsInfo
{
    QByteArray authServId; // as written; empty when the line names none
    int instance = 0;      // ARC "i=" (1..50); 0 for Authentication-Results
    bool none = false;     // "; none": no check was made
    QList<AuthResultInfo> results;
};

// The value of an "Authentication-Results:" field (after the colon, unfolded
// or not). Comments may stand anywhere; a result that does not parse is left
// out and the rest read. False when no authentication service id can be read.
[[nodiscard]] bool ParseAuthResults(QByteArrayView value, AuthResultsInfo &out);
// The value of an "ARC-Authentication-Results:" field: "i=N;" first.
[[nodiscard]] bool ParseArcAuthResults(QByteArrayView value, AuthResultsInfo &out);

// Of a header block, the topmost Authentication-Results or
// ARC-Authentication-Results line whose id is one of ids (any case). None
// when no id is given or no line carries one of them.
std::optional<AuthResultsInfo> TrustedAuthResults(QByteArrayView header,
                                                  const QList<QByteArray> &ids);

// What the provider concluded of the sender, as the system's own mark and
// the learning filter's tokens read it.
struct SenderChecks
{
    QByteArray spf, dkim, dmarc; // results, lower case; empty when not checked
    // The sender domain's DMARC policy ("reject", "quarantine", "none") as
    // the line reports it; empty when it does not say.
    QByteArray dmarcPolicy;

    // "spf=pass dkim=pass dmarc=fail (p=reject)"; "none" when nothing was checked.
    QByteArray markText() const;
    // Reads a mark's text back.
    static SenderChecks fromMarkText(QByteArrayView text);
    bool dmarcFailsWithPolicy() const
    {
        return dmarc == "fail" && (dmarcPolicy == "reject" || dmarcPolicy == "quarantine");
    }
};
SenderChecks SenderChecksOf(const AuthResultsInfo &line);

// The header line that carries SenderChecks::markText().
inline constexpr char kAuthMarkName[] = "X-Quorvel-Auth";
// The text of the last mark line of a header block (unfolded or not); none
// without one.
std::optional<QByteArray> LastAuthMark(QByteArrayView header);
