// SPDX-License-Identifier: GPL-3.0-or-later
#include "DateTimeFormat.h"

#include "Charset.h"
#include "IntegerScan.h"

#include <QLocale>

#include <optional>

namespace {

// Turns date-times into text by letter patterns, and reads one fixed layout back. FormatReceived
// picks a pattern by calendar day and passes it to FormatDateTime, which cuts it into runs of one
// repeated byte and asks field for the text of each. A run that field does not know is copied
// unchanged. ParseTimeLineValue works apart from these and goes through the six numbers in a fixed
// order.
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

namespace {

// A name of the locale's, short for three letters and long for more.
QLocale::FormatType nameFormat(qsizetype count)
{
    return count == 3 ? QLocale::ShortFormat : QLocale::LongFormat;
}

// The text of a run of count letters token (M read as minutes is N); nothing
// when the token is no field, so the run stands as written.
std::optional<QByteArray> field(char token, qsizetype count, const QDateTime &t,
                                const QLocale &locale)
{
    const QDate date = t.date();
    const QTime time = t.time();
    switch (token) {
    case 'Y':
        // For 2024, "y" and "yy" both give "24", while three or more letters give "2024".
        return count <= 2 ? number(date.year() % 100, 2) : number(date.year(), 4);
    case 'M':
        if (count <= 2)
            return number(date.month(), int(count));
        return localName(locale.monthName(date.month(), nameFormat(count)));
    case 'D':
        if (count <= 2)
            return number(date.day(), int(count));
        return localName(locale.dayName(date.dayOfWeek(), nameFormat(count)));
    case 'H':
        return number(time.hour(), count == 1 ? 1 : 2);
    case 'N':
        return number(time.minute(), count == 1 ? 1 : 2);
    case 'S':
        return number(time.second(), count == 1 ? 1 : 2);
    case 'Z':
        // Seven milliseconds are "7" for z or zz and "007" from three letters on.
        return number(time.msec(), count < 3 ? 1 : 3);
    default:
        return std::nullopt;
    }
}

} // namespace

QByteArray FormatDateTime(QByteArrayView pattern, const QDateTime &t)
{
    const QLocale locale;
    QByteArray out;
    // Only letters change this, so separators and quoted text between the hour and its minutes do
    // not break the link.
    char lastToken = 0;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const char start = pattern[i];
        if (start == '\'' || start == '"') {
            // Quoted text stands as written, up to its closing quote or the end.
            const qsizetype close = pattern.indexOf(start, i + 1);
            const qsizetype end = close < 0 ? pattern.size() : close;
            out += pattern.sliced(i + 1, end - i - 1);
            i = close < 0 ? pattern.size() : close + 1;
            continue;
        }
        qsizetype count = 1;
        // Bytes are compared exactly, so "Dd" is two runs of one letter and writes the day twice.
        while (i + count < pattern.size() && pattern[i + count] == start)
            ++count;
        char token = upperAscii(start);
        if (isAsciiLetter(start)) {
            // m right after an hour is minutes, as in "hh:mm".
            if (token == 'M' && lastToken == 'H')
                token = 'N';
            // Minutes are remembered as N, not H, so in "hh:mm mm" the second mm is the month
            // again.
            lastToken = token;
        }
        const std::optional<QByteArray> text = field(token, count, t, locale);
        out += text ? *text : pattern.sliced(i, count).toByteArray();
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
    // Future dates end here, and so do today's when the today pattern is off; the week pattern is
    // left for past days.
    if (!formats.useDateFormatWeek || date >= today)
        return FormatDateTime(formats.dateFormatDefault, t);
    // With today the 15th, the 9th to the 14th pass and the 8th does not, so a weekday name never
    // means the same day a week ago.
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
        // Nothing after the seconds is looked at, so trailing text does not make the value
        // invalid.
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
    // QDate also accepts years below 1 and above 9999, hence the separate range; 31.02.2024 fails
    // on the date itself.
    if (n[2] < 1 || n[2] > 9999 || !date.isValid() || !QTime::isValid(n[3], n[4], n[5], 0))
        return {};
    return QDateTime(date, QTime(n[3], n[4], n[5]));
}
