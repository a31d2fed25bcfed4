// SPDX-License-Identifier: GPL-3.0-or-later
#include "GlobalSettings.h"

#include "IniFile.h"

#include <algorithm>

// Resets and copies the statistics counters one atomic at a time, and turns the MaxLog text into a
// record limit. isValidMaxLog is the strict test of such a text, while logLimit is lenient with
// what is stored: it allows blanks around the number and clamps it. Both convert through
// parseDecimal.
void StatisticsCounters::reset(const QDateTime &now)
{
    for (auto *c : {&MessagesIn, &BytesIn, &MessagesFiltered, &BytesFiltered, &MessagesSpamMark,
                    &BytesSpamMark, &ConnectionsIn, &ConnectionsOut, &MessagesLearningMark})
        c->store(0);
    LastReset = now;
}

StatisticsCounters &StatisticsCounters::operator=(const StatisticsCounters &o)
{
    MessagesIn = o.MessagesIn.load();
    BytesIn = o.BytesIn.load();
    MessagesFiltered = o.MessagesFiltered.load();
    BytesFiltered = o.BytesFiltered.load();
    MessagesSpamMark = o.MessagesSpamMark.load();
    BytesSpamMark = o.BytesSpamMark.load();
    ConnectionsIn = o.ConnectionsIn.load();
    ConnectionsOut = o.ConnectionsOut.load();
    MessagesLearningMark = o.MessagesLearningMark.load();
    LastReset = o.LastReset;
    return *this;
}

QDateTime StatisticsCounters::nowToSeconds()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Drops the milliseconds: 12:00:05.730 becomes 12:00:05.000.
    return now.addMSecs(-now.time().msec());
}

std::optional<int> GlobalSettings::logLimit() const
{
    if (MaxLog.trimmed().isEmpty())
        return std::nullopt;
    const auto v = parseDecimal(MaxLog);
    if (!v)
        return std::nullopt;
    // "0" and "-4" both give 1; a number above the upper bound gives that bound.
    return int(std::clamp<qint64>(*v, 1, 2147483550));
}


bool isValidMaxLog(QByteArrayView text)
{
    if (text.isEmpty())
        return true;
    for (char c : text) {
        // Rules out signs and blanks, which parseDecimal would accept: "+300" fails here.
        if (c < '0' || c > '9')
            return false;
    }
    const auto v = parseDecimal(text);
    return v && *v >= 1 && *v <= 2147483550;
}
