// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Display of the cumulative counters: numbers with "'" between groups of three
// digits, byte counts with their size in kilo- or megabytes.
#include <QByteArray>
#include <QChar>
#include <QList>

struct StatisticsCounters;

namespace Statistics {

QByteArray formatNumber(qint64 value);
// "5'242'880 (5.00M)"; decimalPoint is the system's decimal separator.
QByteArray formatBytes(qint64 value, char decimalPoint = '.');

struct Row
{
    QByteArray label;
    QByteArray value;
};
// The window's rows in their order (the learning filter's last, after the
// nine older ones), labels as the program writes them.
QList<Row> rows(const StatisticsCounters &c, char decimalPoint = '.');
// The text Copy puts on the clipboard: "label<TAB>value" lines joined by LF CR,
// an empty line after each group and LF CR after the last.
QByteArray copyText(const QList<Row> &rows);

} // namespace Statistics
