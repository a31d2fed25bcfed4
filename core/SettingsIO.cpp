// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsIO.h"

#include "IniFile.h"

#include <variant>

namespace SettingsIO {
namespace {

struct IntKey
{
    const char *key;
    int GlobalSettings::*field;
    int min;
    int max;
};
struct BoolKey
{
    const char *key;
    bool GlobalSettings::*field;
};
struct TextKey
{
    const char *key;
    QByteArray GlobalSettings::*field;
};
using Key = std::variant<IntKey, BoolKey, TextKey>;

// Keys in the order of the settings file's sections.
const Key kConfiguration[] = {
    BoolKey{"HideOnStartup", &GlobalSettings::HideOnStartup},
    BoolKey{"AlwaysOnTop", &GlobalSettings::AlwaysOnTop},
    BoolKey{"ShowLogWindow", &GlobalSettings::ShowLogWindow},
    IntKey{"LocalPort", &GlobalSettings::LocalPort, 1, 65535},
    IntKey{"ServerTimeout", &GlobalSettings::ServerTimeout, 0, 300},
    IntKey{"AccountsSessions", &GlobalSettings::AccountsSessions, 0, 1},
    BoolKey{"UseCIDR", &GlobalSettings::UseCIDR},
    TextKey{"MaxLog", &GlobalSettings::MaxLog},
    BoolKey{"ConfClose", &GlobalSettings::ConfClose},
    BoolKey{"NoLocked", &GlobalSettings::NoLocked},
    BoolKey{"HideDisabledRBL", &GlobalSettings::HideDisabledRBL},
    BoolKey{"SaveLastEnabled", &GlobalSettings::SaveLastEnabled},
    IntKey{"SaveLastNum", &GlobalSettings::SaveLastNum, 1, 10000},
    BoolKey{"MoveFocus", &GlobalSettings::MoveFocus},
    BoolKey{"XSizeHeaders", &GlobalSettings::XSizeHeaders},
    BoolKey{"XSizeFull", &GlobalSettings::XSizeFull},
    BoolKey{"XSizeMessage", &GlobalSettings::XSizeMessage},
    BoolKey{"ShowFolderIcons", &GlobalSettings::ShowFolderIcons},
    BoolKey{"DebugMode", &GlobalSettings::DebugMode},
};

const Key kMessageList[] = {
    TextKey{"DateFormatDefault", &GlobalSettings::DateFormatDefault},
    TextKey{"DateFormatToday", &GlobalSettings::DateFormatToday},
    TextKey{"DateFormatWeek", &GlobalSettings::DateFormatWeek},
    BoolKey{"UseDateFormatToday", &GlobalSettings::UseDateFormatToday},
    BoolKey{"UseDateFormatWeek", &GlobalSettings::UseDateFormatWeek},
    IntKey{"SortDirection", &GlobalSettings::SortDirection, 0, 1},
    IntKey{"SortColumn", &GlobalSettings::SortColumn, 0, 6},
    IntKey{"TableEncoding", &GlobalSettings::TableEncoding, INT_MIN, INT_MAX},
};

const Key kRblSettings[] = {
    BoolKey{"UseWinDNS", &GlobalSettings::UseWinDNS},
    BoolKey{"UseUserDNS", &GlobalSettings::UseUserDNS},
    IntKey{"DNSOrder", &GlobalSettings::DNSOrder, 0, 1},
    BoolKey{"RBLCheckEnable", &GlobalSettings::RBLCheckEnable},
    BoolKey{"DNSCacheUse", &GlobalSettings::DNSCacheUse},
    IntKey{"DNSCacheTTL", &GlobalSettings::DNSCacheTTL, 0, INT_MAX},
    IntKey{"DNSTimeout", &GlobalSettings::DNSTimeout, 100, 6000},
    IntKey{"DNSRetries", &GlobalSettings::DNSRetries, 1, 15},
    // Beyond ten minutes a message would wait in Processing longer than any
    // mail check takes; one second still lets a loopback resolver answer.
    IntKey{"RBLTimeBudget", &GlobalSettings::RBLTimeBudget, 1, 600},
    BoolKey{"RBLHealthCheck", &GlobalSettings::RBLHealthCheck},
};

// LimitTime follows these keys.
const Key kConnector[] = {
    IntKey{"ConnectorTimeout", &GlobalSettings::ConnectorTimeout, 0, 300},
    BoolKey{"UseSessionsLimits", &GlobalSettings::UseSessionsLimits},
    BoolKey{"UseLimitMessCount", &GlobalSettings::UseLimitMessCount},
    BoolKey{"UseLimitReceivedSize", &GlobalSettings::UseLimitReceivedSize},
    BoolKey{"UseLimitSessionTime", &GlobalSettings::UseLimitSessionTime},
    IntKey{"LimitNumMess", &GlobalSettings::LimitNumMess, 1, 10000},
    IntKey{"LimitSize", &GlobalSettings::LimitSize, 1, 10000},
    IntKey{"LimitSizeUnit", &GlobalSettings::LimitSizeUnit, 0, 2},
    BoolKey{"Notify", &GlobalSettings::Notify},
    // Up to a terabyte; one megabyte still takes any ordinary mail.
    IntKey{"MaxMessageSize", &GlobalSettings::MaxMessageSize, 1, 1024 * 1024},
    // Up to a gigabyte a second, far above any line; a grace of at least a
    // second lets a server greet, and an hour covers any slow start.
    IntKey{"SessionMinRate", &GlobalSettings::SessionMinRate, 0, 1024 * 1024},
    IntKey{"SessionRateGrace", &GlobalSettings::SessionRateGrace, 1, 3600},
};

const BoolKey kRegExp[] = {
    {"I", &GlobalSettings::RegExpI}, {"R", &GlobalSettings::RegExpR},
    {"S", &GlobalSettings::RegExpS}, {"G", &GlobalSettings::RegExpG},
    {"M", &GlobalSettings::RegExpM},
};

template <size_t N>
void readKeys(const IniFile &ini, const char *section, const Key (&keys)[N], GlobalSettings &s)
{
    for (const Key &k : keys) {
        if (const auto *ik = std::get_if<IntKey>(&k)) {
            // Out of range reads as the default, like a value that does not parse.
            const int def = s.*(ik->field);
            const qint64 v = ini.readInteger64(section, ik->key, def);
            s.*(ik->field) = (v < ik->min || v > ik->max) ? def : int(v);
        } else if (const auto *bk = std::get_if<BoolKey>(&k)) {
            s.*(bk->field) = ini.readBool(section, bk->key, s.*(bk->field));
        } else if (const auto *tk = std::get_if<TextKey>(&k)) {
            s.*(tk->field) = ini.readString(section, tk->key, s.*(tk->field));
        }
    }
}

template <size_t N>
void writeKeys(IniFile &ini, const char *section, const Key (&keys)[N], const GlobalSettings &s)
{
    for (const Key &k : keys) {
        if (const auto *ik = std::get_if<IntKey>(&k))
            ini.writeInteger(section, ik->key, s.*(ik->field));
        else if (const auto *bk = std::get_if<BoolKey>(&k))
            ini.writeBool(section, bk->key, s.*(bk->field));
        else if (const auto *tk = std::get_if<TextKey>(&k))
            ini.writeString(section, tk->key, s.*(tk->field));
    }
}

// At most two digits; nullopt when none.
std::optional<int> twoDigits(QByteArrayView text)
{
    const QByteArrayView t = text.trimmed();
    qsizetype i = 0;
    int v = 0;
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

std::optional<QTime> parseTimeOfDay(QByteArrayView text, const QTime &fallbackFields)
{
    const QList<QByteArray> parts = text.toByteArray().split(':');
    int f[3] = {fallbackFields.hour(), fallbackFields.minute(), fallbackFields.second()};
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        if (const auto v = twoDigits(parts[i]))
            f[i] = *v;
    }
    const QTime t(f[0], f[1], f[2]);
    if (!t.isValid())
        return std::nullopt;
    return t;
}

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
    char tail = 0;
    const QByteArray z = text.toByteArray();
    if (std::sscanf(z.constData(), "%d.%d.%d %d:%d:%d%c", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5],
                    &tail) != 6)
        return std::nullopt;
    const QDate d(n[0], n[1], n[2]);
    const QTime t(n[3], n[4], n[5]);
    if (!d.isValid() || !t.isValid())
        return std::nullopt;
    return QDateTime(d, t);
}

void readDoNotSaveVersion(const IniFile &ini, GlobalSettings &s)
{
    const auto v = ini.value("DoNotSaveVersion", "IDoNotWantSaveVersionInHeaders");
    s.DoNotSaveVersion = v && *v == kDoNotSaveVersionPhrase;
}

void readConfiguration(const IniFile &ini, GlobalSettings &s)
{
    readKeys(ini, "Configuration", kConfiguration, s);
    if (!isValidMaxLog(s.MaxLog.trimmed()))
        s.MaxLog = GlobalSettings().MaxLog;
    s.MaxLog = s.MaxLog.trimmed();
}

void readMessageList(const IniFile &ini, GlobalSettings &s)
{
    readKeys(ini, "MessageList", kMessageList, s);
}

void readRblSettings(const IniFile &ini, GlobalSettings &s)
{
    readKeys(ini, "RBL_Settings", kRblSettings, s);
}

void readConnector(const IniFile &ini, GlobalSettings &s)
{
    readKeys(ini, "Connector", kConnector, s);
    if (const auto v = ini.value("Connector", "LimitTime"))
        s.LimitTime = parseTimeOfDay(*v).value_or(s.LimitTime);
}

void readMainGridColumns(const IniFile &ini, GlobalSettings &s)
{
    for (int i = 0; i < 7; ++i) {
        const int v = ini.readInteger("MainGridColumns", QByteArray::number(i),
                                      GlobalSettings::DefaultColumnWidths[i]);
        s.MainGridColumns[i] = v >= 0 ? v : GlobalSettings::DefaultColumnWidths[i];
    }
}

void readRegExp(const IniFile &ini, GlobalSettings &s)
{
    for (const BoolKey &k : kRegExp)
        s.*(k.field) = ini.readBool("RegExp", k.key, s.*(k.field));
    s.RegExpX = false;
}

void readStatistics(const IniFile &ini, GlobalSettings &s)
{
    StatisticsCounters &c = s.Stats;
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
    for (const auto &[key, counter] : keys)
        counter->store(ini.readInteger64("Statistics", key, counter->load()));
    if (const auto v = ini.value("Statistics", "LastReset")) {
        if (const auto t = parseLastReset(*v))
            c.LastReset = *t;
    }
}

void readViewed(const IniFile &ini, GlobalSettings &s, int accountCount)
{
    s.ViewedBox = qMin(ini.readInteger("Accounts", "ViewedBox", -1), accountCount - 1);
    s.ViewedPart = ini.readInteger("Accounts", "ViewedPart", 0);
}

void readTree(const IniFile &ini, GlobalSettings &s, int accountCount)
{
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
    writeKeys(ini, "Configuration", kConfiguration, s);
}

void writeMessageList(IniFile &ini, const GlobalSettings &s)
{
    writeKeys(ini, "MessageList", kMessageList, s);
}

void writeRblSettings(IniFile &ini, const GlobalSettings &s)
{
    writeKeys(ini, "RBL_Settings", kRblSettings, s);
}

void writeConnector(IniFile &ini, const GlobalSettings &s)
{
    writeKeys(ini, "Connector", kConnector, s);
    ini.writeString("Connector", "LimitTime", formatTimeOfDay(s.LimitTime));
}

void writeMainGridColumns(IniFile &ini, const GlobalSettings &s)
{
    ini.clearSection("MainGridColumns");
    for (int i = 0; i < 7; ++i)
        ini.writeInteger("MainGridColumns", QByteArray::number(i), s.MainGridColumns[i]);
}

void writeRegExp(IniFile &ini, const GlobalSettings &s)
{
    for (const BoolKey &k : kRegExp)
        ini.writeBool("RegExp", k.key, s.*(k.field));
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
    ini.clearSection("Tree");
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

} // namespace SettingsIO
