// SPDX-License-Identifier: GPL-3.0-or-later
#include "SettingsTable.h"

#include "IniFile.h"
#include "SettingsIO.h"

#include <algorithm>

namespace SettingsTable {
namespace {

using G = GlobalSettings;

// One row a setting. The sections follow the order of the settings file;
// within one, the keys are written in this order.
const Setting kSettings[] = {
    {"Configuration", "HideOnStartup", &G::HideOnStartup},
    {"Configuration", "AlwaysOnTop", &G::AlwaysOnTop},
    {"Configuration", "ShowLogWindow", &G::ShowLogWindow},
    {"Configuration", "LocalPort", &G::LocalPort, 1, 65535},
    {"Configuration", "ServerTimeout", &G::ServerTimeout, 0, 300},
    {"Configuration", "AccountsSessions", &G::AccountsSessions, 0, 1},
    {"Configuration", "UseCIDR", &G::UseCIDR},
    {"Configuration", "MaxLog", &G::MaxLog},
    {"Configuration", "ConfClose", &G::ConfClose},
    {"Configuration", "NoLocked", &G::NoLocked},
    {"Configuration", "HideDisabledRBL", &G::HideDisabledRBL},
    {"Configuration", "SaveLastEnabled", &G::SaveLastEnabled},
    {"Configuration", "SaveLastNum", &G::SaveLastNum, 1, 10000},
    {"Configuration", "MoveFocus", &G::MoveFocus},
    {"Configuration", "XSizeHeaders", &G::XSizeHeaders},
    {"Configuration", "XSizeFull", &G::XSizeFull},
    {"Configuration", "XSizeMessage", &G::XSizeMessage},
    {"Configuration", "ShowFolderIcons", &G::ShowFolderIcons},
    {"Configuration", "DebugMode", &G::DebugMode},

    {"MessageList", "DateFormatDefault", &G::DateFormatDefault},
    {"MessageList", "DateFormatToday", &G::DateFormatToday},
    {"MessageList", "DateFormatWeek", &G::DateFormatWeek},
    {"MessageList", "UseDateFormatToday", &G::UseDateFormatToday},
    {"MessageList", "UseDateFormatWeek", &G::UseDateFormatWeek},
    {"MessageList", "SortDirection", &G::SortDirection, 0, 1},
    {"MessageList", "SortColumn", &G::SortColumn, 0, 8}, // 7: the score, 8: the sender checks
    {"MessageList", "TableEncoding", &G::TableEncoding},

    {"RBL_Settings", "UseWinDNS", &G::UseWinDNS},
    {"RBL_Settings", "UseUserDNS", &G::UseUserDNS},
    {"RBL_Settings", "DNSOrder", &G::DNSOrder, 0, 1},
    {"RBL_Settings", "RBLCheckEnable", &G::RBLCheckEnable},
    {"RBL_Settings", "DNSCacheUse", &G::DNSCacheUse},
    {"RBL_Settings", "DNSCacheTTL", &G::DNSCacheTTL, 0, INT_MAX},
    {"RBL_Settings", "DNSTimeout", &G::DNSTimeout, 100, 6000},
    {"RBL_Settings", "DNSRetries", &G::DNSRetries, 1, 15},
    // Beyond ten minutes a message would wait in Processing longer than any
    // mail check takes; one second still lets a loopback resolver answer.
    {"RBL_Settings", "RBLTimeBudget", &G::RBLTimeBudget, 1, 600},
    {"RBL_Settings", "RBLHealthCheck", &G::RBLHealthCheck},
    {"RBL_Settings", "RBLRelays", &G::RBLRelays, 0, 1},
    {"RBL_Settings", "RBLTrustedHosts", &G::RBLTrustedHosts},

    {"Connector", "ConnectorTimeout", &G::ConnectorTimeout, 0, 300},
    {"Connector", "UseSessionsLimits", &G::UseSessionsLimits},
    {"Connector", "UseLimitMessCount", &G::UseLimitMessCount},
    {"Connector", "UseLimitReceivedSize", &G::UseLimitReceivedSize},
    {"Connector", "UseLimitSessionTime", &G::UseLimitSessionTime},
    {"Connector", "LimitNumMess", &G::LimitNumMess, 1, 10000},
    {"Connector", "LimitSize", &G::LimitSize, 1, 10000},
    {"Connector", "LimitSizeUnit", &G::LimitSizeUnit, 0, 2},
    {"Connector", "Notify", &G::Notify},
    // Up to a terabyte; one megabyte still takes any ordinary mail.
    {"Connector", "MaxMessageSize", &G::MaxMessageSize, 1, 1024 * 1024},
    // Up to a gigabyte a second, far above any line; a grace of at least a
    // second lets a server greet, and an hour covers any slow start.
    {"Connector", "SessionMinRate", &G::SessionMinRate, 0, 1024 * 1024},
    {"Connector", "SessionRateGrace", &G::SessionRateGrace, 1, 3600},
    {"Connector", "LimitTime", &G::LimitTime},

    // X (extended syntax) is never stored and starts off.
    {"RegExp", "I", &G::RegExpI},
    {"RegExp", "R", &G::RegExpR},
    {"RegExp", "S", &G::RegExpS},
    {"RegExp", "G", &G::RegExpG},
    {"RegExp", "M", &G::RegExpM},

    {"Learning", "LearningEnabled", &G::LearningEnabled},
    {"Learning", "LearningUnsure", &G::LearningUnsure, 0, 100},
    {"Learning", "LearningSpam", &G::LearningSpam, 1, 100},
    {"Learning", "LearningAutoTrain", &G::LearningAutoTrain},
    {"Learning", "LearningSpamHeaders", &G::LearningSpamHeaders},

    {"SenderChecks", "DmarcPolicySpam", &G::DmarcPolicySpam},
    {"Desktop", "DesktopNotifications", &G::DesktopNotifications},
};

// Sections SettingsIO reads and writes by name, each among the keys of other
// shapes; the rest of the table's sections come after them.
constexpr QByteArrayView kClassicSections[] = {"Configuration", "MessageList", "RBL_Settings",
                                               "Connector", "RegExp"};

// Joins several lambdas into one object whose call operators overload each other, so std::visit
// picks the lambda by the type of member pointer a row holds. A new type in Field needs a lambda
// in both read and write, or they stop compiling.
template <class... F> struct Visit : F...
{
    using F::operator()...;
};
// Lets Visit{...} deduce its bases from the lambdas, whose types cannot be spelled out.
template <class... F> Visit(F...) -> Visit<F...>;

// Reads one row into its field, passing the field's present value as the default. That is the
// initializer from GlobalSettings only while the record is fresh; a later read falls back to
// whatever the field holds by then.
void read(const IniFile &ini, const Setting &k, GlobalSettings &s)
{
    std::visit(Visit{
                   [&](IntField f) {
                       // Out of range reads as the default, like a value that does not parse.
                       const int def = s.*f;
                       // Read in 64 bits so the range check sees the number as stored. For
                       // LocalPort, 4294967297 cut to 32 bits would pass as 1; here it is above
                       // 65535 and the default stays.
                       const qint64 v = ini.readInteger64(k.section, k.key, def);
                       s.*f = (v < k.min || v > k.max) ? def : int(v);
                   },
                   [&](BoolField f) { s.*f = ini.readBool(k.section, k.key, s.*f); },
                   [&](TextField f) { s.*f = ini.readString(k.section, k.key, s.*f); },
                   [&](TimeField f) {
                       // A missing key leaves the field alone. Parts missing from a stored time
                       // count as zero, not as the field's own: "8:30" gives 08:30:00, while
                       // "24:00:00" is no time of day and keeps the old value.
                       if (const auto v = ini.value(k.section, k.key))
                           s.*f = SettingsIO::parseTimeOfDay(*v).value_or(s.*f);
                   },
               },
               k.field);
}

// Writes the field as it is, without checking the range. An integer outside its row's limits would
// reach the file and be turned down by the next read, so whoever sets a field has to keep to min
// and max.
void write(IniFile &ini, const Setting &k, const GlobalSettings &s)
{
    std::visit(Visit{
                   [&](IntField f) { ini.writeInteger(k.section, k.key, s.*f); },
                   [&](BoolField f) { ini.writeBool(k.section, k.key, s.*f); },
                   [&](TextField f) { ini.writeString(k.section, k.key, s.*f); },
                   [&](TimeField f) {
                       ini.writeString(k.section, k.key, SettingsIO::formatTimeOfDay(s.*f));
                   },
               },
               k.field);
}

} // namespace

// The section is wrapped in a QByteArray before anything is added, because adding a character to a
// plain char pointer would move the pointer instead of joining text.
QByteArray Setting::name() const
{
    return QByteArray(section) + '/' + key;
}

// The span looks straight into the static table, so it stays valid for the whole run and nothing
// has to be freed.
std::span<const Setting> all()
{
    return kSettings;
}

// Finds the first row of the section and then the first row after it that belongs to another. This
// relies on the rows of a section standing together: one placed further down, after another
// section, would be neither read nor written. An unknown name gives an empty span, as both
// searches end at the table's end.
std::span<const Setting> section(QByteArrayView name)
{
    const auto first = std::find_if(std::begin(kSettings), std::end(kSettings),
                                    [&](const Setting &k) { return name == k.section; });
    const auto last = std::find_if(first, std::end(kSettings),
                                   [&](const Setting &k) { return name != k.section; });
    return {first, last};
}

QByteArrayList laterSections()
{
    QByteArrayList out;
    for (const Setting &k : kSettings) {
        // Sections listed as classic are left out because SettingsIO has a function of its own for
        // each. One listed there without such a function would be skipped by both ways, and one
        // dropped from the list would be handled twice.
        const bool classic = std::find(std::begin(kClassicSections), std::end(kClassicSections),
                                       QByteArrayView(k.section)) != std::end(kClassicSections);
        // Each section has a row per key but must be named once. With the present table the result
        // is Learning, SenderChecks, Desktop, in that order.
        if (!classic && !out.contains(k.section))
            out.append(k.section);
    }
    return out;
}

const Setting *find(const Field &field)
{
    for (const Setting &k : kSettings) {
        // Variants are equal only when they hold the same type of member pointer and point to the
        // same member, so a bool field never matches an int one. The pointer returned is into the
        // static table and must not be deleted.
        if (k.field == field)
            return &k;
    }
    return nullptr;
}

void readSection(const IniFile &ini, QByteArrayView name, GlobalSettings &s)
{
    // Goes by the rows, not by the file: keys the table does not know are ignored, and a name
    // without rows does nothing.
    for (const Setting &k : section(name))
        read(ini, k, s);
}

void writeSection(IniFile &ini, QByteArrayView name, const GlobalSettings &s)
{
    // Sets only the keys that have a row, in table order; other keys of the section are not
    // touched here.
    for (const Setting &k : section(name))
        write(ini, k, s);
}

QByteArrayList changed(const GlobalSettings &before, const GlobalSettings &after)
{
    QByteArrayList out;
    for (const Setting &k : kSettings) {
        // The generic lambda is compiled once for each field type and compares the values
        // themselves. Fields without a row, such as RegExpX or the column widths, can differ
        // without being noticed.
        const bool same = std::visit([&](auto f) { return before.*f == after.*f; }, k.field);
        if (!same)
            out.append(k.name());
    }
    return out;
}

// Goes through the same rows as changed(), so right after a copy changed(from, to) is empty.
// Fields without a row keep what the target held.
void copy(const GlobalSettings &from, GlobalSettings &to)
{
    for (const Setting &k : kSettings)
        std::visit([&](auto f) { to.*f = from.*f; }, k.field);
}

} // namespace SettingsTable
