// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The R modifier: in Windows-1251 the letters ё (0xB8) and Ё (0xA8) lie outside
// the blocks а..я and А..Я, so a class range that covers a whole block takes the
// letter as well.
#include <QByteArray>

// The pattern with ё added to every class range covering а..я and Ё to every one
// covering А..Я. extended tells whether '#' starts a comment outside classes.
QByteArray ApplyRussianRanges(QByteArrayView pattern, bool extended);
