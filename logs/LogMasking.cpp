// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogMasking.h"

// Splits a POP3 line at its first blank and rebuilds only PASS and APOP, matched in either case;
// other commands come back unchanged.
QByteArray maskedPop3Command(QByteArrayView line)
{
    const qsizetype blank = line.indexOf(' ');
    if (blank < 0)
        return line.toByteArray();
    const QByteArrayView word = line.first(blank);
    if (word.compare("PASS", Qt::CaseInsensitive) == 0)
        return word.toByteArray() + " ***";
    if (word.compare("APOP", Qt::CaseInsensitive) != 0)
        return line.toByteArray();
    // APOP name digest: the name stays, everything after it goes.
    qsizetype nameAt = blank;
    // Extra blanks stay: "APOP  bob 1f" puts nameAt at 6 and gives "APOP  bob ***".
    while (nameAt < line.size() && line[nameAt] == ' ')
        ++nameAt;
    const qsizetype nameEnd = line.indexOf(' ', nameAt);
    if (nameEnd < 0)
        return line.toByteArray(); // no digest
    return line.first(nameEnd).toByteArray() + " ***";
}
