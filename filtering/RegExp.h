// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The regular-expression engine of filters: PCRE2 over Windows-1251 bytes, with
// character tables that give Cyrillic letters their case and make them word
// characters. Safe to use from several threads at once.
#include <QByteArray>

#include <memory>

// The engine's modifiers. I case-insensitive, R Russian ranges (а-я and А-Я
// also take ё and Ё), S dot matches line breaks, G greedy (off: every
// quantifier non-greedy), M ^ and $ at every line, X extended syntax.
struct RegExpModifiers
{
    bool I = false;
    bool R = true;
    bool S = true;
    bool G = true;
    bool M = true;
    bool X = false;

    // Bit 0 to bit 5: I, R, S, G, M, X (the form edit filters store).
    int toBits() const;
    static RegExpModifiers fromBits(int bits);
    friend bool operator==(const RegExpModifiers &, const RegExpModifiers &) = default;
};

// Process-wide default modifiers, used by every match that names none. The
// settings set them at start and after the configuration dialog; a change takes
// effect at the next match.
void SetDefaultModifiers(const RegExpModifiers &modifiers);
RegExpModifiers DefaultModifiers();

struct RegExpResult
{
    bool matched = false;
    QByteArray match; // the whole match (group 0) when matched
    QByteArray error; // the engine's message when the pattern or the match failed
};

// Searches subject for the first match of pattern anywhere in it. A pattern the
// engine cannot compile, or a match that exceeds the engine's limits, does not
// match and carries the engine's message in error.
RegExpResult RegExpSearch(QByteArrayView pattern, QByteArrayView subject);
RegExpResult RegExpSearch(QByteArrayView pattern, QByteArrayView subject,
                          const RegExpModifiers &modifiers);

// The engine's message for a pattern it cannot compile, or empty.
QByteArray RegExpCheck(QByteArrayView pattern, const RegExpModifiers &modifiers);

struct RegExpCompiled;

// A pattern compiled once (through the same cache as RegExpSearch) and then
// matched many times without looking it up again.
class RegExpProgram
{
public:
    RegExpProgram() = default;
    RegExpProgram(QByteArrayView pattern, const RegExpModifiers &modifiers);
    // Whether the pattern compiled.
    bool isValid() const;
    // The verdict RegExpSearch gives: a failed match does not match. from:
    // where match attempts begin (look-behinds still see the bytes before),
    // for a caller that knows no match can begin earlier.
    bool matches(QByteArrayView subject, qsizetype from = 0) const;

private:
    std::shared_ptr<const RegExpCompiled> m_compiled;
};
