// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Header text as a person reads it in the windows. The filters keep working on
// the Windows-1251 bytes; only what is shown is converted to Unicode here.
#include <QByteArrayView>
#include <QString>

// Encoded words are decoded from their declared charset (UTF-8, ISO-8859-x,
// Windows-125x, KOI8-R, ...), and the blanks between two adjacent words are
// dropped. Plain text is read as UTF-8 when it is valid UTF-8 holding
// multi-byte characters (mail written with raw UTF-8 headers); otherwise as
// KOI8-R when the text holds no encoded word and tableEncoding is 0, else as
// Windows-1251. Control characters become blanks, so that a header can never
// break a line of the window.
QString DisplayHeaderText(QByteArrayView text, int tableEncoding);

// Bytes in the named charset as Unicode; Windows-1251 when the name is unknown.
QString DecodeCharset(QByteArrayView charset, QByteArrayView bytes);
