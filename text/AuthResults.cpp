// SPDX-License-Identifier: GPL-3.0-or-later
#include "AuthResults.h"

#include "HeaderText.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// A value longer than this is junk, not a check's result: the mark and the
// learning filter's tokens stay short whatever a line holds.
constexpr qsizetype kMaxWord = 64;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// RFC 2045 token: no blank, control byte or tspecial.
bool isTokenChar(char c)
{
    return uchar(c) > 0x20 && uchar(c) != 0x7f && !std::strchr("()<>@,;:\\\"/[]?=", c);
}

// RFC 5321 Keyword and the like: a token without its dots.
bool isKeywordChar(char c)
{
    return isTokenChar(c) && c != '.';
}

bool startsNoCase(QByteArrayView s, QByteArrayView prefix)
{
    return s.size() >= prefix.size() &&
           qstrnicmp(s.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

// A comment (RFC 5322 3.2.2) from its "(" on: nested comments and quoted
// pairs inside; an unclosed one ends with the text.
void readComment(const char *&p, const char *end, QByteArray &text)
{
    int depth = 0;
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '\\' && p + 1 < end) {
            text += *++p;
            continue;
        }
        if (c == '(' && depth++ == 0)
            continue;
        if (c == ')' && --depth == 0) {
            ++p;
            return;
        }
        text += c;
    }
}

// CFWS (RFC 5322 3.2.2): blanks, folds and comments, whose text goes to comments.
void skipCfws(const char *&p, const char *end, QByteArray *comments = nullptr)
{
    while (p < end) {
        if (isBlank(*p)) {
            ++p;
        } else if (*p == '(') {
            QByteArray text;
            readComment(p, end, text);
            text = text.simplified();
            if (comments && !text.isEmpty()) {
                if (!comments->isEmpty())
                    *comments += ' ';
                *comments += text;
            }
        } else {
            return;
        }
    }
}

QByteArray readWhile(const char *&p, const char *end, bool (*accept)(char))
{
    const char *start = p;
    while (p < end && accept(*p))
        ++p;
    return QByteArray(start, p - start);
}

// A quoted string from its opening quote; an unclosed one ends with the text.
QByteArray readQuoted(const char *&p, const char *end)
{
    QByteArray out;
    for (++p; p < end; ++p) {
        if (*p == '\\' && p + 1 < end) {
            out += *++p;
        } else if (*p == '"') {
            ++p;
            break;
        } else {
            out += *p;
        }
    }
    return out;
}

// RFC 2045 value: a token or a quoted string.
QByteArray readValue(const char *&p, const char *end)
{
    if (p < end && *p == '"')
        return readQuoted(p, end);
    return readWhile(p, end, isTokenChar);
}

// A property's value (RFC 8601 2.2 pvalue): a value, or an address or
// domain, which holds "@" and "."; Base64 signatures hold "/" and "=" too.
QByteArray readPropertyValue(const char *&p, const char *end, QByteArray *comments)
{
    skipCfws(p, end, comments);
    if (p < end && *p == '"')
        return readQuoted(p, end);
    return readWhile(p, end, [](char c) {
        return uchar(c) > 0x20 && uchar(c) != 0x7f && c != ';' && c != '(' && c != '"';
    });
}

void skipToNextResult(const char *&p, const char *end)
{
    while (p < end && *p != ';') {
        if (*p == '(') {
            QByteArray ignored;
            readComment(p, end, ignored);
        } else if (*p == '"') {
            readQuoted(p, end);
        } else {
            ++p;
        }
    }
}

bool expect(const char *&p, const char *end, char c, QByteArray *comments = nullptr)
{
    skipCfws(p, end, comments);
    if (p < end && *p == c) {
        ++p;
        return true;
    }
    return false;
}

// RFC 8601 2.2 resinfo after its ";": methodspec [reasonspec] *propspec,
// each followed by comments anywhere. False leaves p anywhere before the next ";".
[[nodiscard]] bool parseResult(const char *&p, const char *end, AuthResultInfo &out)
{
    skipCfws(p, end, &out.comment);
    out.method = readWhile(p, end, isKeywordChar).toLower();
    if (out.method.isEmpty())
        return false;
    skipCfws(p, end, &out.comment);
    if (p < end && *p == '/') { // method-version
        ++p;
        skipCfws(p, end, &out.comment);
        readWhile(p, end, isKeywordChar);
    }
    if (!expect(p, end, '=', &out.comment))
        return false;
    skipCfws(p, end, &out.comment);
    out.result = readWhile(p, end, isKeywordChar).toLower();
    if (out.result.isEmpty())
        return false;
    for (;;) {
        skipCfws(p, end, &out.comment);
        if (p >= end || *p == ';')
            return true;
        const QByteArray name = readWhile(p, end, isKeywordChar).toLower();
        if (name.isEmpty())
            return false;
        skipCfws(p, end, &out.comment);
        AuthResultProperty prop;
        if (p < end && *p == '.') {
            ++p;
            skipCfws(p, end, &out.comment);
            prop.type = name;
            prop.name = readWhile(p, end, isKeywordChar).toLower();
            if (prop.name.isEmpty() || !expect(p, end, '=', &out.comment))
                return false;
            prop.value = readPropertyValue(p, end, &out.comment);
            out.properties.append(prop);
        } else if (p < end && *p == '=') {
            ++p;
            skipCfws(p, end, &out.comment);
            if (name == "reason") {
                out.reason = readValue(p, end);
            } else {
                prop.name = name;
                prop.value = readPropertyValue(p, end, &out.comment);
                out.properties.append(prop);
            }
        } else {
            return false;
        }
    }
}

// RFC 8601 2.2 authres-header after the field name.
[[nodiscard]] bool parsePayload(const char *&p, const char *end, AuthResultsInfo &out)
{
    skipCfws(p, end);
    const char *idStart = p;
    out.authServId = readValue(p, end);
    const char *afterId = p;
    // Some providers write their results without an id ("spf=pass ..."):
    // read them, but no id names them, so nobody trusts them.
    if (expect(p, end, '=') && idStart < end && *idStart != '"') {
        out.authServId.clear();
        p = idStart;
    } else {
        p = afterId;
        if (out.authServId.isEmpty())
            return false;
        skipCfws(p, end);
        readWhile(p, end, [](char c) { return c >= '0' && c <= '9'; }); // authres-version
    }
    bool first = out.authServId.isEmpty();
    while (p < end) {
        if (!first) {
            skipCfws(p, end);
            if (p >= end)
                break;
            if (*p != ';') { // junk between results
                skipToNextResult(p, end);
                continue;
            }
            ++p;
        }
        first = false;
        const char *start = p;
        skipCfws(p, end);
        if (startsNoCase(QByteArrayView(p, end - p), "none")) {
            const char *after = p + 4;
            skipCfws(after, end);
            if (after >= end || *after == ';') {
                out.none = true;
                p = after;
                continue;
            }
        }
        p = start;
        AuthResultInfo result;
        if (parseResult(p, end, result)) {
            result.method.truncate(kMaxWord);
            result.result.truncate(kMaxWord);
            out.results.append(result);
        } else {
            skipToNextResult(p, end);
        }
    }
    return true;
}

bool sameId(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// "p=reject" or "action=quarantine" and their variants ("oreject",
// "pct.quarantine"): the policy the sender's domain published.
QByteArray policyOf(QByteArrayView text)
{
    const QByteArray v = text.toByteArray().toLower();
    if (v.contains("reject"))
        return "reject";
    if (v.contains("quarantine"))
        return "quarantine";
    if (v == "none")
        return "none";
    return {};
}

QByteArray dmarcPolicy(const AuthResultInfo &r)
{
    for (const AuthResultProperty &prop : r.properties) {
        if (prop.type == "policy" && prop.name == "published-domain-policy")
            return policyOf(prop.value);
    }
    for (const AuthResultProperty &prop : r.properties) {
        if (prop.type.isEmpty() && prop.name == "action")
            return policyOf(prop.value);
    }
    // Gmail and Yahoo: "dmarc=fail (p=REJECT sp=REJECT dis=NONE)".
    for (const QByteArray &word : r.comment.split(' ')) {
        if (startsNoCase(word, "p="))
            return policyOf(QByteArrayView(word).sliced(2));
    }
    return {};
}

// Only keyword bytes of a mark read back: the mark is text like any other.
QByteArray keyword(QByteArrayView v)
{
    QByteArray out;
    for (char c : v.first(std::min(v.size(), kMaxWord))) {
        if (!isKeywordChar(c))
            break;
        out += char(std::tolower(uchar(c)));
    }
    return out;
}

} // namespace

bool ParseAuthResults(QByteArrayView value, AuthResultsInfo &out)
{
    out = {};
    const char *p = value.data();
    return parsePayload(p, p + value.size(), out);
}

bool ParseArcAuthResults(QByteArrayView value, AuthResultsInfo &out)
{
    out = {};
    const char *p = value.data();
    const char *end = p + value.size();
    // RFC 8617 4.1.1: the instance "i=" 1..50, then ";".
    skipCfws(p, end);
    if (p >= end || (*p != 'i' && *p != 'I'))
        return false;
    ++p;
    if (!expect(p, end, '='))
        return false;
    skipCfws(p, end);
    const QByteArray digits = readWhile(p, end, [](char c) { return c >= '0' && c <= '9'; });
    const int instance = digits.size() <= 2 ? digits.toInt() : 0;
    if (instance < 1 || instance > 50 || !expect(p, end, ';'))
        return false;
    if (!parsePayload(p, end, out))
        return false;
    out.instance = instance;
    return true;
}

std::optional<AuthResultsInfo> TrustedAuthResults(QByteArrayView header,
                                                  const QList<QByteArray> &ids)
{
    if (ids.isEmpty())
        return std::nullopt;
    static constexpr QByteArrayView kPlain = "Authentication-Results:";
    static constexpr QByteArrayView kArc = "ARC-Authentication-Results:";
    const QByteArray unfolded = UnfoldHeader(header);
    for (const QByteArray &line : unfolded.split('\n')) {
        const QByteArrayView l = TrimBlanks(line);
        if (l.isEmpty())
            break;
        AuthResultsInfo info;
        bool parsed = false;
        if (startsNoCase(l, kPlain))
            parsed = ParseAuthResults(l.sliced(kPlain.size()), info);
        else if (startsNoCase(l, kArc))
            parsed = ParseArcAuthResults(l.sliced(kArc.size()), info);
        if (!parsed || info.authServId.isEmpty())
            continue;
        // The provider writes its line above what it received and removes
        // copies bearing its id (RFC 8601 5): a line lower down with the same
        // id, or with any other id, is only text the sender wrote.
        for (const QByteArray &id : ids) {
            if (sameId(id, info.authServId))
                return info;
        }
    }
    return std::nullopt;
}

SenderChecks SenderChecksOf(const AuthResultsInfo &line)
{
    SenderChecks c;
    for (const AuthResultInfo &r : line.results) {
        if (r.method == "spf" && c.spf.isEmpty()) {
            c.spf = r.result;
        } else if (r.method == "dkim") {
            // One passing signature of several is enough for DKIM (RFC 6376 6.1).
            if (c.dkim.isEmpty() || r.result == "pass")
                c.dkim = r.result;
        } else if (r.method == "dmarc" && c.dmarc.isEmpty()) {
            c.dmarc = r.result;
            c.dmarcPolicy = dmarcPolicy(r);
        }
    }
    return c;
}

QByteArray SenderChecks::markText() const
{
    QByteArray out;
    const auto add = [&out](const char *name, const QByteArray &result) {
        if (result.isEmpty())
            return;
        if (!out.isEmpty())
            out += ' ';
        out += name + ('=' + result);
    };
    add("spf", spf);
    add("dkim", dkim);
    add("dmarc", dmarc);
    if (!dmarc.isEmpty() && !dmarcPolicy.isEmpty())
        out += " (p=" + dmarcPolicy + ')';
    return out.isEmpty() ? QByteArray("none") : out;
}

SenderChecks SenderChecks::fromMarkText(QByteArrayView text)
{
    SenderChecks c;
    for (const QByteArray &word : text.toByteArray().simplified().split(' ')) {
        if (startsNoCase(word, "spf="))
            c.spf = keyword(QByteArrayView(word).sliced(4));
        else if (startsNoCase(word, "dkim="))
            c.dkim = keyword(QByteArrayView(word).sliced(5));
        else if (startsNoCase(word, "dmarc="))
            c.dmarc = keyword(QByteArrayView(word).sliced(6));
        else if (startsNoCase(word, "(p="))
            c.dmarcPolicy = keyword(QByteArrayView(word).sliced(3));
    }
    return c;
}

std::optional<QByteArray> LastAuthMark(QByteArrayView header)
{
    const QByteArray prefix = QByteArray(kAuthMarkName) + ':';
    std::optional<QByteArray> last;
    const QByteArray unfolded = UnfoldHeader(header);
    for (const QByteArray &line : unfolded.split('\n')) {
        const QByteArrayView l = TrimBlanks(line);
        if (l.isEmpty())
            break;
        if (startsNoCase(l, prefix))
            last = TrimBlanks(l.sliced(prefix.size())).toByteArray();
    }
    return last;
}
