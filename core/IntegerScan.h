// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one reader of decimal integers in text, as sscanf's "%d" reads them.
#include <QByteArrayView>

enum class IntScan
{
    NoNumber, // no digit after the blanks and the sign: the cursor stays
    InRange,
    // More than INT_MAX without its sign (so also -2147483648, which some
    // readers have always refused): the value is INT_MAX or INT_MIN. Every
    // digit is consumed all the same.
    Clamped
};

// Skips blanks (space, TAB, LF, VT, FF, CR), takes an optional "+" or "-" and
// then every digit that follows; the cursor ends on the first byte after them,
// whatever it is. Never reads at or beyond end.
[[nodiscard]] IntScan scanInt(const char *&cursor, const char *end, int &out);

// The same over a view, from and to a position in it.
[[nodiscard]] IntScan scanInt(QByteArrayView text, qsizetype &pos, int &out);
