// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte-level Cyrillic helpers: header text is Windows-1251, and mail written in
// KOI8-R is converted to it. Lengths never change.
#include <QByteArray>
#include <QString>

// Every KOI8-R code of the 66 Russian letters (both cases, Ё/ё included) becomes
// the same letter's Windows-1251 code; every other byte stays. Each byte is
// converted once, so the result is never fed through the table again.
QByteArray KoiToWin(QByteArrayView text);

// Windows-1251 lower case: ASCII letters and the Cyrillic capitals of the code
// page become their small forms; every other byte stays.
QByteArray LowerWin1251(QByteArrayView text);
char LowerWin1251(char c);

// The 256-byte tables behind the functions above, shared with the
// regular-expression character tables.
const unsigned char *Win1251LowerTable();
const unsigned char *Win1251UpperTable();

namespace Charset {

// KOI8-R for what a person sees and types, next to core's Windows-1251 pair.
QString fromKoi8r(QByteArrayView bytes);
// Characters KOI8-R cannot hold become '?'.
QByteArray toKoi8r(QStringView text);

} // namespace Charset
