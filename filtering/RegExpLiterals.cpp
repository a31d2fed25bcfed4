#include "RegExpLiterals.h"

#include <QByteArrayList>

#include <optional>

namespace {

bool isSpecial(char c)
{
    switch (c) {
    case '\\':
    case '^':
    case '$':
    case '.':
    case '[':
    case '|':
    case '(':
    case ')':
    case '?':
    case '*':
    case '+':
    case '{':
        return true;
    default:
        return false;
    }
}

bool isAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Escapes that stand for one character of a class or for an assertion and take
// no further bytes of the pattern.
bool isSimpleEscape(char e)
{
    switch (e) {
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
    case 'b':
    case 'B':
    case 'h':
    case 'H':
    case 'v':
    case 'V':
    case 'R':
    case 'A':
    case 'z':
    case 'Z':
    case 'G':
    case 'K':
    case 'n':
    case 'r':
    case 't':
    case 'f':
    case 'a':
    case 'e':
        return true;
    default:
        return false;
    }
}

// From just after '[' to just after its ']'; nothing when it does not close.
std::optional<qsizetype> skipClass(QByteArrayView p, qsizetype i)
{
    if (i < p.size() && p[i] == '^')
        ++i;
    if (i < p.size() && p[i] == ']') // a leading ']' is a member
        ++i;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            const qsizetype end = QByteArrayView(p).indexOf(":]", i + 2);
            if (end < 0)
                return std::nullopt;
            i = end + 2;
        } else if (c == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// From just after '(' to just after its ')'.
std::optional<qsizetype> skipGroup(QByteArrayView p, qsizetype i)
{
    int depth = 1;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[') {
            const auto end = skipClass(p, i + 1);
            if (!end)
                return std::nullopt;
            i = *end;
        } else {
            ++i;
            if (c == '(')
                ++depth;
            else if (c == ')' && --depth == 0)
                return i;
        }
    }
    return std::nullopt;
}

} // namespace

bool IsRegExpLiteral(QByteArrayView pattern, const RegExpModifiers &modifiers)
{
    if (modifiers.I || modifiers.X || pattern.isEmpty())
        return false;
    for (const char c : pattern) {
        if (isSpecial(c))
            return false;
    }
    return true;
}

namespace {

// The runs of required text in order; the first one with its place: whether
// it begins the pattern. Nothing when the pattern gives no certain run.
std::optional<std::pair<QByteArrayList, bool>> requiredRuns(QByteArrayView p,
                                                            const RegExpModifiers &modifiers);

} // namespace

QByteArray RegExpRequiredLiteral(QByteArrayView p, const RegExpModifiers &modifiers)
{
    const auto runs = requiredRuns(p, modifiers);
    QByteArray best;
    if (runs) {
        for (const QByteArray &run : runs->first) {
            if (run.size() > best.size())
                best = run;
        }
    }
    return best;
}

QByteArray RegExpLeadingLiteral(QByteArrayView p, const RegExpModifiers &modifiers)
{
    const auto runs = requiredRuns(p, modifiers);
    return runs && runs->second && !runs->first.isEmpty() ? runs->first.first() : QByteArray();
}

namespace {

std::optional<std::pair<QByteArrayList, bool>> requiredRuns(QByteArrayView p,
                                                            const RegExpModifiers &modifiers)
{
    // \Q..\E quotes and \E would need a reader of their own.
    if (modifiers.I || modifiers.X || p.contains("\\Q") || p.contains("\\E"))
        return std::nullopt;
    QByteArrayList runs;
    QByteArray run;
    bool leading = true; // nothing but the current run so far
    const auto endRun = [&] {
        if (!run.isEmpty())
            runs.append(run);
        else if (runs.isEmpty())
            leading = false;
        run.clear();
    };
    // One literal byte: kept unless a quantifier that allows zero follows.
    const auto literal = [&](char c, qsizetype next) {
        const char q = next < p.size() ? p[next] : '\0';
        if (q == '?' || q == '*' || q == '{') {
            endRun();
            return;
        }
        run += c;
        if (q == '+') // at least once: the byte stays, what follows is apart
            endRun();
    };
    qsizetype i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size())
                return std::nullopt;
            const char e = p[i + 1];
            if (!isAlnum(e)) {
                literal(e, i + 2);
            } else if (isSimpleEscape(e)) {
                endRun();
            } else {
                return std::nullopt; // numbers, \x, \p, \g, \k, \c, ...: more bytes than one
            }
            i += 2;
        } else if (c == '[') {
            endRun();
            const auto end = skipClass(p, i + 1);
            if (!end)
                return std::nullopt;
            i = *end;
        } else if (c == '(') {
            // Inline options, look-arounds, verbs, callouts: not read here.
            if (i + 1 < p.size() &&
                (p[i + 1] == '*' || (p[i + 1] == '?' && (i + 2 >= p.size() || p[i + 2] != ':'))))
                return std::nullopt;
            endRun();
            const auto end = skipGroup(p, i + 1);
            if (!end)
                return std::nullopt;
            i = *end;
        } else if (c == '{') {
            endRun();
            const qsizetype end = p.indexOf('}', i + 1);
            if (end < 0)
                return std::nullopt;
            i = end + 1;
        } else if (c == '|' || c == ')') {
            return std::nullopt;
        } else if (isSpecial(c)) { // . ^ $ and quantifiers after a group or class
            endRun();
            ++i;
        } else {
            literal(c, i + 1);
            ++i;
        }
    }
    endRun();
    return std::make_pair(runs, leading);
}

} // namespace
