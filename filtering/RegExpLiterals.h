// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a regular expression says about the literal text it needs, so that a
// multi-string search can answer for it or rule it out before the engine runs.
#include "RegExp.h"

#include <QByteArray>

// True when the pattern matches exactly the occurrences of its own bytes: no
// byte of it is special under the modifiers (and it is not caseless).
bool IsRegExpLiteral(QByteArrayView pattern, const RegExpModifiers &modifiers);

// A run of bytes every match of the pattern contains, the longest one found;
// empty when the pattern gives none that is certain (alternation at the top,
// inline options, caseless or extended matching, escapes not read here).
QByteArray RegExpRequiredLiteral(QByteArrayView pattern, const RegExpModifiers &modifiers);

// The bytes every match begins with (the pattern's leading text), or empty.
QByteArray RegExpLeadingLiteral(QByteArrayView pattern, const RegExpModifiers &modifiers);

// A shorter pattern that matches somewhere exactly when the pattern does:
// trailing items that may match nothing are dropped ("(?:x)?", "s?", ".*",
// "\s*") and a trailing "x+" keeps one x. Only whether a match exists is kept,
// not the match itself. Tails whose work can grow (a repeated group) stay, so
// the engine's limits end the same matches as before. The pattern unchanged
// when it holds anything not read here (back references, verbs, inline options,
// look-arounds, extended syntax).
QByteArray RegExpExistencePattern(QByteArrayView pattern, const RegExpModifiers &modifiers);
