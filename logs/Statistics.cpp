// SPDX-License-Identifier: GPL-3.0-or-later
#include "Statistics.h"

#include "Charset.h"
#include "GlobalSettings.h"
#include "KeptTexts.h"

#include <QLocale>

namespace Statistics {

// Puts an apostrophe before every third digit, counted from the right: 1234567 is cut at 4, then
// at 1, giving 1'234'567.
QByteArray formatNumber(qint64 value)
{
    // The sign is set aside first; counted as a digit, it would turn -123456 into -'123'456.
    const bool negative = value < 0;
    QByteArray digits = QByteArray::number(negative ? -value : value);
    for (qsizetype pos = digits.size() - 3; pos > 0; pos -= 3)
        digits.insert(pos, '\'');
    return negative ? '-' + digits : digits;
}

// Gives the exact count, then the scaled size: 1536 becomes 1'536 (1.50k).
QByteArray formatBytes(qint64 value, char decimalPoint)
{
    // The unit is chosen before rounding, so 1048575 shows as 1'024.00k, not 1.00M.
    const bool mega = double(value) / 1048576.0 >= 1.0;
    const double units = double(value) / (mega ? 1048576.0 : 1024.0);
    // QByteArray::number() writes '.' in every locale, so the dot is always found and decimalPoint
    // can replace it.
    const QByteArray fixed = QByteArray::number(units, 'f', 2);
    const qsizetype dot = fixed.indexOf('.');
    const QByteArray integral = formatNumber(fixed.left(dot).toLongLong());
    return formatNumber(value) + " (" + integral + decimalPoint + fixed.mid(dot + 1) +
           (mega ? "M)" : "k)");
}

QList<Row> rows(const StatisticsCounters &c, char decimalPoint)
{
    const QLocale loc = QLocale::system();
    const QByteArray reset = Charset::toWin1251(
        loc.toString(c.LastReset.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
        c.LastReset.time().toString(QStringLiteral("HH:mm:ss")));
    // copyText() groups by position: a row added or moved before the last reset, index 8, shifts
    // its blank lines.
    return {
        {"Messages received:", formatNumber(c.MessagesIn)},
        {"Bytes received:", formatBytes(c.BytesIn, decimalPoint)},
        {kMessagesFiltered, formatNumber(c.MessagesFiltered)},
        {"Bytes filtered:", formatBytes(c.BytesFiltered, decimalPoint)},
        {"Messages spam-marked:", formatNumber(c.MessagesSpamMark)},
        {"Bytes spam-marked:", formatBytes(c.BytesSpamMark, decimalPoint)},
        {"Incoming connections:", formatNumber(c.ConnectionsIn)},
        {"Outgoing connections:", formatNumber(c.ConnectionsOut)},
        {"Last reset:", reset},
        {"Messages marked by the learning filter:", formatNumber(c.MessagesLearningMark)},
    };
}

// With the ten rows of rows(), an extra break follows indexes 1, 3, 5, 7 and 8; with nine, none
// follows the last.
QByteArray copyText(const QList<Row> &rows)
{
    QByteArray out;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        out += rows[i].label + '\t' + rows[i].value + "\n\r";
        // Groups end after every second row up to the connections, and after
        // the last reset when the learning filter's row follows.
        if ((i % 2 == 1 && i < 8) || (i == 8 && i + 1 < rows.size()))
            out += "\n\r";
    }
    return out;
}

} // namespace Statistics
