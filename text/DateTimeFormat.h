// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Date-time patterns of the message list and of the "X-Quorvel-Time: " line.
#include <QByteArray>
#include <QDateTime>

// Formats t with a pattern of the usual letters (case does not matter):
// d dd day, ddd dddd short and long day name, m mm month (minutes right after
// h or hh), mmm mmmm month name, yy yyyy year, h hh hour, n nn minutes,
// s ss seconds, z zzz milliseconds; text in single or double quotes is copied
// without its quotes, every other byte as it is. Names come from the default
// QLocale, in Windows-1251.
QByteArray FormatDateTime(QByteArrayView pattern, const QDateTime &t);

// The [MessageList] date settings.
struct ReceivedFormats
{
    QByteArray dateFormatDefault = QByteArrayLiteral("dd.mm.yyyy hh:mm");
    QByteArray dateFormatToday = QByteArrayLiteral("hh:mm:ss");
    QByteArray dateFormatWeek = QByteArrayLiteral("ddd, hh:mm");
    bool useDateFormatToday = true;
    bool useDateFormatWeek = true;
};

// The received time as the message grid shows it: today's with the today
// pattern, the last week's with the week pattern, the rest with the default
// one. Empty for an invalid t.
QByteArray FormatReceived(const QDateTime &t, const ReceivedFormats &formats,
                          const QDate &today = QDate::currentDate());

// The pattern of the time stamp the processing thread adds to every message.
inline constexpr char kTimeLinePattern[] = "dd'.'mm'.'yyyy hh':'mm':'ss";

// Reads the value of an "X-Quorvel-Time: " line as "%d.%d.%d %d:%d:%d" (day,
// month, year, hour, minute, second; blanks around it are ignored). Invalid
// when six numbers forming a valid local date and time are not there.
QDateTime ParseTimeLineValue(QByteArrayView value);
