// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsIO.h"

#include "IniFile.h"
#include "SettingsTable.h"

namespace SettingsIO {
namespace {

// At most two digits; nullopt when none.
std::optional<int> twoDigits(QByteArrayView text)
{
    // Spaces around a field are dropped first, so " 7" gives 7 just as "7" does.
    const QByteArrayView t = text.trimmed();
    qsizetype i = 0;
    int v = 0;
    // Stops at the first character that is not a digit or after two digits, and ignores what
    // follows: "5x" gives 5, "123" gives 12, while "-1" has no leading digit and gives nullopt.
    while (i < t.size() && i < 2 && t[i] >= '0' && t[i] <= '9')
        v = v * 10 + (t[i++] - '0');
    if (i == 0)
        return std::nullopt;
    return v;
}

} // namespace

QByteArray formatTimeOfDay(const QTime &t)
{
    return QString::asprintf("%02d:%02d:%02d", t.hour(), t.minute(), t.second()).toLatin1();
}

// Starts from the fallback's three fields and overwrites those the text supplies. With the default
// fallback "7:5" becomes 07:05:00 and "7::30" becomes 07:00:30; an empty text yields the fallback
// itself, not nullopt.
std::optional<QTime> parseTimeOfDay(QByteArrayView text, const QTime &fallbackFields)
{
    const QList<QByteArray> parts = text.toByteArray().split(':');
    int f[3] = {fallbackFields.hour(), fallbackFields.minute(), fallbackFields.second()};
    // Parts after the third are ignored, and when there are fewer than three the remaining fields
    // keep the fallback.
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        if (const auto v = twoDigits(parts[i]))
            f[i] = *v;
    }
    // Two digits can still be out of range, so the whole is checked here: "7:75" has minute 75 and
    // is refused rather than clamped.
    const QTime t(f[0], f[1], f[2]);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

// Fields are not padded, and neither milliseconds nor a time zone is stored. An invalid date and
// time comes out with hour, minute and second of -1, which parseLastReset refuses, so such a value
// is never read back as a real moment.
QByteArray formatLastReset(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    return QString::asprintf("%d.%d.%d %d:%d:%d", d.year(), d.month(), d.day(), tm.hour(),
                             tm.minute(), tm.second())
        .toLatin1();
}

std::optional<QDateTime> parseLastReset(QByteArrayView text)
{
    int n[6];
    // Catches a character left over after the seconds. sscanf then returns 7 instead of 6, so
    // "2003.7.18 9:5:0x" is refused, as is a text with fewer than six numbers.
    char tail = 0;
    // A view need not end in a zero byte, but sscanf reads until it meets one; the copy supplies
    // it.
    const QByteArray z = text.toByteArray();
    if (std::sscanf(z.constData(), "%d.%d.%d %d:%d:%d%c", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5],
                    &tail) != 6)
        return std::nullopt;
    const QDate d(n[0], n[1], n[2]);
    const QTime t(n[3], n[4], n[5]);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    // Without a zone argument the result is in local time.
    return QDateTime(d, t);
}

void readDoNotSaveVersion(const IniFile &ini, GlobalSettings &s)
{
    const auto v = ini.value("DoNotSaveVersion", "IDoNotWantSaveVersionInHeaders");
    // The whole phrase has to match. A missing key or any other text turns the flag off, whatever
    // the record held before.
    s.DoNotSaveVersion = v && *v == kDoNotSaveVersionPhrase;
}

void readConfiguration(const IniFile &ini, GlobalSettings &s)
{
    SettingsTable::readSection(ini, "Configuration", s);
    // The table has no rule for the form of a text setting, so this one is checked after the
    // section is read. A refused text gives way to the default of a fresh record, not to the value
    // held before the read.
    if (!isValidMaxLog(s.MaxLog.trimmed()))
        s.MaxLog = GlobalSettings().MaxLog;
    s.MaxLog = s.MaxLog.trimmed();
}

void readMessageList(const IniFile &ini, GlobalSettings &s)
{
    SettingsTable::readSection(ini, "MessageList", s);
}

void readRblSettings(const IniFile &ini, GlobalSettings &s)
{
    SettingsTable::readSection(ini, "RBL_Settings", s);
}

void readConnector(const IniFile &ini, GlobalSettings &s)
{
    SettingsTable::readSection(ini, "Connector", s);
}

void readMainGridColumns(const IniFile &ini, GlobalSettings &s)
{
    for (int i = 0; i < int(s.MainGridColumns.size()); ++i) {
        const int v = ini.readInteger("MainGridColumns", QByteArray::number(i),
                                      GlobalSettings::DefaultColumnWidths[i]);
        // Zero is a valid width and is kept; a negative one takes the default, as a missing key
        // does. What the record held before plays no part.
        s.MainGridColumns[i] = v >= 0 ? v : GlobalSettings::DefaultColumnWidths[i];
    }
}

void readRegExp(const IniFile &ini, GlobalSettings &s)
{
    SettingsTable::readSection(ini, "RegExp", s);
    // The table has no row for X, so reading the section cannot change it; it is switched off here
    // on each read.
    s.RegExpX = false;
}

void readStatistics(const IniFile &ini, GlobalSettings &s)
{
    StatisticsCounters &c = s.Stats;
    // Pointers, because a std::atomic cannot be copied into the list. The key names must stay the
    // same as those in writeStatistics, or a count is lost at the next start.
    const std::pair<const char *, std::atomic<qint64> *> keys[] = {
        {"MessagesIn", &c.MessagesIn},
        {"BytesIn", &c.BytesIn},
        {"MessagesFiltered", &c.MessagesFiltered},
        {"BytesFiltered", &c.BytesFiltered},
        {"MessagesSpamMark", &c.MessagesSpamMark},
        {"BytesSpamMark", &c.BytesSpamMark},
        {"ConnectionsIn", &c.ConnectionsIn},
        {"ConnectionsOut", &c.ConnectionsOut},
    };
    // The current count is passed as the default, so a missing key leaves its counter as it was.
    for (const auto &[key, counter] : keys)
        counter->store(ini.readInteger64("Statistics", key, counter->load()));
    if (const auto v = ini.value("Statistics", "LastReset")) {
        if (const auto t = parseLastReset(*v))
            c.LastReset = *t;
    }
}

void readViewed(const IniFile &ini, GlobalSettings &s, int accountCount)
{
    // The accounts must be loaded first, as the count caps the index: with 3 accounts a stored 5
    // becomes 2, and with none the result is at most -1.
    s.ViewedBox = qMin(ini.readInteger("Accounts", "ViewedBox", -1), accountCount - 1);
    s.ViewedPart = ini.readInteger("Accounts", "ViewedPart", 0);
}

void readTree(const IniFile &ini, GlobalSettings &s, int accountCount)
{
    // Without this a second read would append to the old entries. Afterwards the list has exactly
    // one entry per account, expanded where the file has no key.
    s.TreeExpanded.clear();
    for (int i = 0; i < accountCount; ++i)
        s.TreeExpanded.append(ini.readBool("Tree", QByteArray::number(i), true));
}

void readLogWindow(const IniFile &ini, GlobalSettings &s)
{
    s.AutoSaveLogs = ini.readBool("LogWindow", "AutoSaveLogs", s.AutoSaveLogs);
    for (int i = 0; i < 4; ++i)
        s.RblStatColumns[i] = ini.readInteger("RBLStatGrid", QByteArray::number(i),
                                              GlobalSettings::DefaultRblStatColumns[i]);
    s.RblStatSortDirection = ini.readInteger("RBLStatGrid", "SortDirection", 0);
    s.RblStatSortColumn = ini.readInteger("RBLStatGrid", "SortColumn", 0);
}

void writeConfiguration(IniFile &ini, const GlobalSettings &s)
{
    SettingsTable::writeSection(ini, "Configuration", s);
}

void writeMessageList(IniFile &ini, const GlobalSettings &s)
{
    SettingsTable::writeSection(ini, "MessageList", s);
}

void writeRblSettings(IniFile &ini, const GlobalSettings &s)
{
    SettingsTable::writeSection(ini, "RBL_Settings", s);
}

void writeConnector(IniFile &ini, const GlobalSettings &s)
{
    SettingsTable::writeSection(ini, "Connector", s);
}

void writeMainGridColumns(IniFile &ini, const GlobalSettings &s)
{
    // writeAll starts from the file as it is, so the old numbered keys are cleared before the
    // current ones are written.
    ini.clearSection("MainGridColumns");
    for (int i = 0; i < int(s.MainGridColumns.size()); ++i)
        ini.writeInteger("MainGridColumns", QByteArray::number(i), s.MainGridColumns[i]);
}

void writeRegExp(IniFile &ini, const GlobalSettings &s)
{
    SettingsTable::writeSection(ini, "RegExp", s);
}

void writeStatistics(IniFile &ini, const GlobalSettings &s)
{
    const StatisticsCounters &c = s.Stats;
    ini.writeInteger("Statistics", "MessagesIn", c.MessagesIn);
    ini.writeInteger("Statistics", "BytesIn", c.BytesIn);
    ini.writeInteger("Statistics", "MessagesFiltered", c.MessagesFiltered);
    ini.writeInteger("Statistics", "BytesFiltered", c.BytesFiltered);
    ini.writeInteger("Statistics", "MessagesSpamMark", c.MessagesSpamMark);
    ini.writeInteger("Statistics", "BytesSpamMark", c.BytesSpamMark);
    ini.writeInteger("Statistics", "ConnectionsIn", c.ConnectionsIn);
    ini.writeInteger("Statistics", "ConnectionsOut", c.ConnectionsOut);
    ini.writeString("Statistics", "LastReset", formatLastReset(c.LastReset));
}

void writeTree(IniFile &ini, const GlobalSettings &s, int accountCount)
{
    // Keys are account positions. After going from 5 accounts to 3, keys 3 and 4 would otherwise
    // stay in the file and apply to accounts added later.
    ini.clearSection("Tree");
    // The list may be shorter than the number of accounts, for instance after one was added; those
    // without an entry are written as expanded, the same default readTree uses.
    for (int i = 0; i < accountCount; ++i)
        ini.writeBool("Tree", QByteArray::number(i),
                      i < s.TreeExpanded.size() ? s.TreeExpanded[i] : true);
}

void writeLogWindow(IniFile &ini, const GlobalSettings &s)
{
    ini.writeBool("LogWindow", "AutoSaveLogs", s.AutoSaveLogs);
    for (int i = 0; i < 4; ++i)
        ini.writeInteger("RBLStatGrid", QByteArray::number(i), s.RblStatColumns[i]);
    ini.writeInteger("RBLStatGrid", "SortDirection", s.RblStatSortDirection);
    ini.writeInteger("RBLStatGrid", "SortColumn", s.RblStatSortColumn);
}

void readLaterSections(const IniFile &ini, GlobalSettings &s)
{
    // The names come from the table, so a new section there is read and written without a change
    // here, unless it is listed among the classic ones.
    for (const QByteArray &name : SettingsTable::laterSections())
        SettingsTable::readSection(ini, name, s);
}

void writeLaterSections(IniFile &ini, const GlobalSettings &s)
{
    for (const QByteArray &name : SettingsTable::laterSections())
        SettingsTable::writeSection(ini, name, s);
}

} // namespace SettingsIO
