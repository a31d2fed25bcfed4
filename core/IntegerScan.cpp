// SPDX-License-Identifier: GPL-3.0-or-later
#include "IntegerScan.h"

#include <algorithm>
#include <climits>

namespace {
// The magnitude stops growing here: anything above INT_MAX is clamped, and the
// product of the next step still fits in 64 bits.
constexpr qint64 kMagnitudeCap = qint64(INT_MAX) + 1;

// The range from tab to carriage return also takes in line feed, vertical tab and form feed.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

IntScan scanInt(const char *&cursor, const char *end, int &out)
{
    const char *p = cursor;
    while (p < end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // Cursor and out are still untouched here, so the caller can try something else at the same
    // place. "- 5" ends here, as no blank may follow the sign.
    if (p == end || !isDigit(*p))
        return IntScan::NoNumber;
    qint64 magnitude = 0;
    // Digits past the cap are still consumed: "99999999999" stays at 2147483648 and the cursor
    // ends behind the last digit.
    for (; p < end && isDigit(*p); ++p)
        magnitude = std::min(magnitude * 10 + (*p - '0'), kMagnitudeCap);
    cursor = p;
    if (magnitude > INT_MAX) {
        out = negative ? INT_MIN : INT_MAX;
        return IntScan::Clamped;
    }
    out = int(negative ? -magnitude : magnitude);
    return IntScan::InRange;
}

IntScan scanInt(QByteArrayView text, qsizetype &pos, int &out)
{
    const char *begin = text.data();
    const char *cursor = begin + pos;
    const IntScan result = scanInt(cursor, begin + text.size(), out);
    // After NoNumber this gives pos its old value back.
    pos = cursor - begin;
    return result;
}
