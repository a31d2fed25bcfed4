// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text inside the system is Windows-1251 bytes; these convert it for what a
// person sees and types, and for file names.
#include <QByteArray>
#include <QString>

#include <array>

namespace Charset {

// An 8-bit code page: the Unicode code points of its bytes 0x80..0xFF (the
// lower half is ASCII).
using HighHalf = std::array<char16_t, 128>;
QString fromCodePage(QByteArrayView bytes, const HighHalf &high);
// Characters the code page cannot hold become '?'.
QByteArray toCodePage(QStringView text, const HighHalf &high);

QString fromWin1251(QByteArrayView bytes);
// Characters Windows-1251 cannot hold become '?'.
QByteArray toWin1251(QStringView text);

} // namespace Charset
