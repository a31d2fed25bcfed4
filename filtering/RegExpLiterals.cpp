// SPDX-License-Identifier: GPL-3.0-or-later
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

// Escapes of one byte of a class.
bool isClassEscape(char e)
{
    switch (e) {
    case 'd':
    case 'D':
    case 's':
    case 'S':
    case 'w':
    case 'W':
    case 'h':
    case 'H':
    case 'v':
    case 'V':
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

bool isAssertionEscape(char e)
{
    switch (e) {
    case 'b':
    case 'B':
    case 'A':
    case 'z':
    case 'Z':
    case 'G':
    case 'K':
        return true;
    default:
        return false;
    }
}

// Escapes that stand for one character of a class or for an assertion and take
// no further bytes of the pattern (\R: a line break of one or two bytes).
bool isSimpleEscape(char e)
{
    return isClassEscape(e) || isAssertionEscape(e) || e == 'R';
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

// Reads the runs of required text from left to right: each item of the
// pattern either adds to the current run or ends it.
class RunReader
{
public:
    explicit RunReader(QByteArrayView p) : m_p(p) {}

    std::optional<std::pair<QByteArrayList, bool>> read()
    {
        qsizetype i = 0;
        while (i < m_p.size()) {
            const auto next = item(i);
            if (!next)
                return std::nullopt;
            i = *next;
        }
        endRun();
        return std::make_pair(m_runs, m_leading);
    }

private:
    void endRun()
    {
        if (!m_run.isEmpty())
            m_runs.append(m_run);
        else if (m_runs.isEmpty())
            m_leading = false;
        m_run.clear();
    }

    // One literal byte: kept unless a quantifier that allows zero follows.
    void literal(char c, qsizetype next)
    {
        const char q = next < m_p.size() ? m_p[next] : '\0';
        if (q == '?' || q == '*' || q == '{') {
            endRun();
            return;
        }
        m_run += c;
        if (q == '+') // at least once: the byte stays, what follows is apart
            endRun();
    }

    // The item at m_p[i]; where the next one begins, or nothing when the
    // pattern gives no certain run.
    std::optional<qsizetype> item(qsizetype i)
    {
        const char c = m_p[i];
        if (c == '\\')
            return escape(i);
        if (c == '[') {
            endRun();
            return skipClass(m_p, i + 1);
        }
        if (c == '(')
            return group(i);
        if (c == '{') {
            endRun();
            const qsizetype end = m_p.indexOf('}', i + 1);
            return end < 0 ? std::nullopt : std::optional<qsizetype>(end + 1);
        }
        if (c == '|' || c == ')')
            return std::nullopt;
        if (isSpecial(c)) // . ^ $ and quantifiers after a group or class
            endRun();
        else
            literal(c, i + 1);
        return i + 1;
    }

    std::optional<qsizetype> escape(qsizetype i)
    {
        if (i + 1 >= m_p.size())
            return std::nullopt;
        const char e = m_p[i + 1];
        if (!isAlnum(e))
            literal(e, i + 2);
        else if (isSimpleEscape(e))
            endRun();
        else
            return std::nullopt; // numbers, \x, \p, \g, \k, \c, ...: more bytes than one
        return i + 2;
    }

    std::optional<qsizetype> group(qsizetype i)
    {
        // Inline options, look-arounds, verbs, callouts: not read here.
        if (i + 1 < m_p.size() &&
            (m_p[i + 1] == '*' ||
             (m_p[i + 1] == '?' && (i + 2 >= m_p.size() || m_p[i + 2] != ':'))))
            return std::nullopt;
        endRun();
        return skipGroup(m_p, i + 1);
    }

    QByteArrayView m_p;
    QByteArrayList m_runs;
    QByteArray m_run;
    bool m_leading = true; // nothing but the current run so far
};

std::optional<std::pair<QByteArrayList, bool>> requiredRuns(QByteArrayView p,
                                                            const RegExpModifiers &modifiers)
{
    // \Q..\E quotes and \E would need a reader of their own.
    if (modifiers.I || modifiers.X || p.contains("\\Q") || p.contains("\\E"))
        return std::nullopt;
    return RunReader(p).read();
}

} // namespace

namespace {

// One item of the pattern's last top-level alternative: an atom and the
// quantifier after it.
struct Item
{
    qsizetype begin = 0;
    qsizetype atomEnd = 0;  // where the quantifier begins
    bool oneChar = false;   // the atom matches exactly one byte
    bool flatGroup = false; // a group without quantifiers inside: bounded work
    int min = 1;
    bool unbounded = false;
    int max = 1;
};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A number of up to five digits at p[i]; moves i past it.
std::optional<int> readCount(QByteArrayView p, qsizetype &i)
{
    const qsizetype start = i;
    while (i < p.size() && isDigit(p[i]) && i - start < 5)
        ++i;
    if (i == start || (i < p.size() && isDigit(p[i])))
        return std::nullopt;
    return p.sliced(start, i - start).toInt();
}

// "{n}", "{n,}" or "{n,m}" at p[i]: a counted repeat, which ends at the
// returned place.
std::optional<qsizetype> readCounted(QByteArrayView p, qsizetype i, Item &item)
{
    qsizetype j = i + 1;
    const auto min = readCount(p, j);
    if (!min || j >= p.size())
        return std::nullopt;
    item.min = *min;
    item.max = *min;
    if (p[j] == ',') {
        ++j;
        if (j < p.size() && p[j] == '}') {
            item.unbounded = true;
        } else {
            const auto max = readCount(p, j);
            if (!max)
                return std::nullopt;
            item.max = *max;
        }
    }
    if (j >= p.size() || p[j] != '}')
        return std::nullopt;
    return j + 1;
}

// Whether a group's body, read by skipGroup, holds no quantifier.
bool isFlat(QByteArrayView body)
{
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\\') {
            ++i;
        } else if (c == '[') {
            i = *skipClass(body, i + 1) - 1;
        } else if (c == '(' && i + 1 < body.size() && body[i + 1] == '?') {
            ++i; // "(?:", the only kind let through
        } else if (c == '*' || c == '+' || c == '?' || c == '{') {
            return false;
        }
    }
    return true;
}

// The atom at p[i]; its end, or nothing when it is not read here.
std::optional<qsizetype> readAtom(QByteArrayView p, qsizetype i, Item &item)
{
    const char c = p[i];
    if (c == '\\') {
        if (i + 1 >= p.size())
            return std::nullopt;
        const char e = p[i + 1];
        if (!isAlnum(e) || isClassEscape(e)) {
            item.oneChar = true;
            return i + 2;
        }
        if (isAssertionEscape(e))
            return i + 2;
        if (e == 'x' || e == 'p' || e == 'P') {
            item.oneChar = true;
            qsizetype j = i + 2;
            if (j < p.size() && p[j] == '{') {
                const qsizetype end = p.indexOf('}', j);
                return end < 0 ? std::nullopt : std::optional<qsizetype>(end + 1);
            }
            if (e != 'x')
                return j < p.size() ? std::optional<qsizetype>(j + 1) : std::nullopt;
            while (j < p.size() && j < i + 4 && isHexDigit(p[j]))
                ++j;
            return j;
        }
        return std::nullopt; // back references, \Q, \c, \o, \N, \R, \X, ...
    }
    if (c == '[') {
        item.oneChar = true;
        return skipClass(p, i + 1);
    }
    if (c == '(') {
        const auto end = skipGroup(p, i + 1);
        if (!end)
            return std::nullopt;
        const qsizetype bodyStart = p.sliced(i).startsWith("(?:") ? i + 3 : i + 1;
        item.flatGroup = isFlat(p.sliced(bodyStart, *end - 1 - bodyStart));
        return end;
    }
    if (c == '*' || c == '+' || c == '?' || c == ')' || c == '{')
        return std::nullopt; // nothing to repeat, out of place, or a brace
    item.oneChar = c != '^' && c != '$';
    return i + 1;
}

// The quantifier at p[i], if any; where the item ends.
std::optional<qsizetype> readQuantifier(QByteArrayView p, qsizetype i, Item &item)
{
    if (i >= p.size())
        return i;
    const char c = p[i];
    if (c == '?' || c == '*' || c == '+') {
        item.min = c == '+' ? 1 : 0;
        item.unbounded = c != '?';
        ++i;
    } else if (c == '{') {
        // Which braces are text differs between engine versions: only the
        // counted repeats every version reads are taken.
        const auto end = readCounted(p, i, item);
        if (!end)
            return std::nullopt;
        i = *end;
    } else {
        return i;
    }
    if (i < p.size() && (p[i] == '?' || p[i] == '+'))
        ++i; // lazy or possessive: whether a match exists is the same
    if (i < p.size() && (p[i] == '?' || p[i] == '*' || p[i] == '+'))
        return std::nullopt;
    return i;
}

// The items of the last top-level alternative; nothing when the pattern holds
// what is not read here.
std::optional<std::vector<Item>> lastAlternative(QByteArrayView p)
{
    if (p.contains("(*"))
        return std::nullopt;
    for (qsizetype at = p.indexOf('\\'); at >= 0 && at + 1 < p.size();
         at = p.indexOf('\\', at + 2)) {
        const char e = p[at + 1];
        // A reference may name a group that is dropped; \Q, \E and \c hide
        // what follows them from this reading.
        if (isDigit(e) || e == 'g' || e == 'k' || e == 'Q' || e == 'E' || e == 'c')
            return std::nullopt;
    }
    for (qsizetype at = p.indexOf("(?"); at >= 0; at = p.indexOf("(?", at + 1)) {
        if (!p.sliced(at).startsWith("(?:") || (at > 0 && p[at - 1] == '\\'))
            return std::nullopt; // options, look-arounds, names, recursion, comments
    }
    std::vector<Item> items;
    qsizetype i = 0;
    while (i < p.size()) {
        if (p[i] == '|') {
            items.clear();
            ++i;
            continue;
        }
        Item item;
        item.begin = i;
        const auto atomEnd = readAtom(p, i, item);
        if (!atomEnd)
            return std::nullopt;
        item.atomEnd = *atomEnd;
        const auto end = readQuantifier(p, item.atomEnd, item);
        if (!end)
            return std::nullopt;
        items.push_back(item);
        i = *end;
    }
    return items;
}

} // namespace

QByteArray RegExpExistencePattern(QByteArrayView p, const RegExpModifiers &modifiers)
{
    if (modifiers.X)
        return p.toByteArray();
    const auto items = lastAlternative(p);
    if (!items)
        return p.toByteArray();
    qsizetype cut = p.size();
    for (auto it = items->rbegin(); it != items->rend(); ++it) {
        const Item &item = *it;
        // A single byte repeated is one loop in the engine, however long; a
        // group is left alone unless it is tried once and holds no repeat.
        const bool bounded = item.oneChar || (item.flatGroup && !item.unbounded && item.max <= 1);
        if (item.min == 0 && bounded) {
            cut = item.begin;
            continue;
        }
        if (item.min == 1 && item.oneChar && item.atomEnd < cut)
            return p.first(item.atomEnd).toByteArray();
        break;
    }
    return p.first(cut).toByteArray();
}
