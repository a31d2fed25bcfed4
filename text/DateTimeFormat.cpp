// SPDX-License-Identifier: GPL-3.0-or-later
#include "DateTimeFormat.h"

#include "Charset.h"
#include "IntegerScan.h"

#include <QLocale>

namespace {

char upperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

QByteArray number(int value, int width)
{
    return QByteArray::number(value).rightJustified(width, '0');
}

QByteArray localName(const QString &name)
{
    return Charset::toWin1251(name);
}

bool isScanfSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

QByteArray FormatDateTime(QByteArrayView pattern, const QDateTime &t)
{
    const QDate date = t.date();
    const QTime time = t.time();
    const QLocale locale;
    QByteArray out;
    char lastToken = 0;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const char start = pattern[i];
        qsizetype count = 1;
        while (i + count < pattern.size() && pattern[i + count] == start)
            ++count;
        char token = upperAscii(start);
        if (isAsciiLetter(start)) {
            // m right after an hour is minutes, as in "hh:mm".
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            lastToken = token;
        }
        switch (token) {
        case 'Y':
            out += count <= 2 ? number(date.year() % 100, 2) : number(date.year(), 4);
            break;
        case 'M':
            if (count <= 2)
                out += number(date.month(), int(count));
            else
                out += localName(locale.monthName(date.month(), count == 3 ? QLocale::ShortFormat
                                                                           : QLocale::LongFormat));
            break;
        case 'D':
            if (count <= 2)
                out += number(date.day(), int(count));
            else
                out += localName(locale.dayName(
                    date.dayOfWeek(), count == 3 ? QLocale::ShortFormat : QLocale::LongFormat));
            break;
        case 'H':
            out += number(time.hour(), count == 1 ? 1 : 2);
            break;
        case 'N':
            out += number(time.minute(), count == 1 ? 1 : 2);
            break;
        case 'S':
            out += number(time.second(), count == 1 ? 1 : 2);
            break;
        case 'Z':
            out += number(time.msec(), count < 3 ? 1 : 3);
            break;
        case '\'':
        case '"': {
            const qsizetype close = pattern.indexOf(start, i + 1);
            const qsizetype end = close < 0 ? pattern.size() : close;
            out += pattern.sliced(i + 1, end - i - 1);
            i = close < 0 ? pattern.size() : close + 1;
            continue;
        }
        default:
            out += pattern.sliced(i, count);
            break;
        }
        i += count;
    }
    return out;
}

QByteArray FormatReceived(const QDateTime &t, const ReceivedFormats &formats, const QDate &today)
{
    if (!t.isValid())
        return {};
    const QDate date = t.date();
    if (formats.useDateFormatToday && date == today)
        return FormatDateTime(formats.dateFormatToday, t);
    if (!formats.useDateFormatWeek || date >= today)
        return FormatDateTime(formats.dateFormatDefault, t);
    if (date > today.addDays(-7))
        return FormatDateTime(formats.dateFormatWeek, t);
    return FormatDateTime(formats.dateFormatDefault, t);
}

QDateTime ParseTimeLineValue(QByteArrayView value)
{
    int n[6] = {};
    const char separators[5] = {'.', '.', ' ', ':', ':'};
    qsizetype i = 0;
    for (int k = 0; k < 6; ++k) {
        // A number beyond int is no date-time value.
        if (scanInt(value, i, n[k]) != IntScan::InRange)
            return {};
        if (k == 5)
            break;
        if (separators[k] == ' ') {
            while (i < value.size() && isScanfSpace(value[i]))
                ++i;
        } else if (i >= value.size() || value[i++] != separators[k]) {
            return {};
        }
    }
    const QDate date(n[2], n[1], n[0]);
    if (n[2] < 1 || n[2] > 9999 || !date.isValid() || !QTime::isValid(n[3], n[4], n[5], 0))
        return {};
    return QDateTime(date, QTime(n[3], n[4], n[5]));
}
