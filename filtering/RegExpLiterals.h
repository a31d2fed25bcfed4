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
