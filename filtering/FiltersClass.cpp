// SPDX-License-Identifier: GPL-3.0-or-later
#include "FiltersClass.h"

#include "FilterFile.h"
#include "FilterListCommon.h"
#include "StoredFiles.h"
#include "TMyBigIni.h"

#include <QFile>
#include <QHash>

namespace {

using FilterFile::parseInt;

// The two numbers of a signal key: "Set0_12" gives set 0, string 12. readSets only compares them
// with those of the key before.
struct SignalKey
{
    int set = 0;
    int string = 0;
};

// "Set" in any letter case, then two decimal numbers joined by "_".
std::optional<SignalKey> signalKey(const QByteArray &key)
{
    // The length is tested first because first(3) needs at least three bytes.
    if (key.size() < 3 || key.first(3).toLower() != "set")
        return std::nullopt;
    const QByteArrayView rest = QByteArrayView(key).sliced(3);
    const qsizetype bar = rest.indexOf('_');
    if (bar < 0)
        return std::nullopt;
    const auto set = parseInt(rest.first(bar)), string = parseInt(rest.sliced(bar + 1));
    if (!set || !string)
        return std::nullopt;
    return SignalKey{*set, *string};
}

// text 0x87 area 0x87 presence; a value that does not have this form leaves
// the slot as it was.
void readSignalValue(QByteArrayView value, SetClass &slot)
{
    const qsizetype first = value.indexOf(kFieldSeparator);
    if (first < 0)
        return;
    const qsizetype second = value.indexOf(kFieldSeparator, first + 1);
    if (second < 0)
        return;
    const QByteArrayView presence = value.sliced(second + 1);
    // All checks of the form come before the first assignment, so a rejected value changes no
    // field. A third separator in the value fails here too, since the presence part is then longer
    // than one byte.
    if (presence.size() != 1)
        return;
    slot.text = value.first(first).toByteArray();
    // An area that is no number becomes 0, but the string is still taken. For presence only "0"
    // means absent; another single byte means present.
    slot.area = parseInt(value.sliced(first + 1, second - first - 1)).value_or(0);
    slot.presence = presence[0] != '0';
}

// The first value of every key, as ReadString finds it.
QHash<QByteArray, QByteArray> firstValues(const QByteArrayList &lines)
{
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray &line : lines) {
        const qsizetype eq = line.indexOf('=');
        // Without the contains test insert would replace the value, and the last of several equal
        // keys would win.
        if (eq >= 0 && !values.contains(line.first(eq)))
            values.insert(line.first(eq), line.sliced(eq + 1));
    }
    return values;
}

// Walks the signal keys in file order: a change of the set number opens the
// next set, a change of the string number the next slot of the current set.
// The numbers themselves are not positions.
void readSets(TMyBigIni &ini, const QByteArray &section, FilterInfo &f)
{
    const QByteArrayList lines = ini.ReadSectionValues(section);
    const QHash<QByteArray, QByteArray> values = firstValues(lines);
    std::optional<int> previousSet, previousString;
    int sets = 0;
    bool slotOpen = false; // false while the keys of a 51st string go by
    for (const QByteArray &line : lines) {
        const qsizetype eq = line.indexOf('=');
        const auto k = eq < 0 ? std::nullopt : signalKey(line.first(eq));
        if (!k)
            continue;
        // previousSet starts empty, so the first signal key opens a set whatever its number. Keys
        // Set5_7, Set5_9, Set2_7 fill slots 0 and 1 of set 0, then slot 0 of set 1.
        if (previousSet != k->set) {
            // A fourth change of set number ends the reading. Returning to an earlier number
            // counts as a new set as well.
            if (sets == FilterInfo::kMaxSets)
                break;
            ++sets;
            previousSet = k->set;
            // Needed because string numbers start again in each set: with Set0_0 followed by
            // Set1_0 the string number would seem unchanged, no slot would be counted, and the
            // index below would be -1.
            previousString.reset();
        }
        // Counts up from what the filter already holds, so f must be a fresh FilterInfo with zero
        // counts.
        int &strings = f.StringCount[size_t(sets - 1)];
        if (previousString != k->string) {
            previousString = k->string;
            slotOpen = strings < FilterInfo::kMaxStrings;
            // The slot is counted before its value is read. A malformed value therefore still
            // takes up a slot, which keeps its defaults: empty text, area 0, must be present.
            if (slotOpen)
                ++strings;
        }
        if (slotOpen)
            readSignalValue(values.value(line.first(eq)),
                            f.Sets[size_t(sets - 1)][size_t(strings - 1)]);
    }
    f.SetCount = sets;
}

// One stored line; inside a signal string the field separator becomes a
// blank too, rather than break the value.
QByteArray storable(QByteArray text, bool signal)
{
    text = OneStoredLine(std::move(text));
    // readSignalValue ends the text at the first separator, so one inside the text would shift the
    // area and presence fields.
    if (signal)
        text.replace(kFieldSeparator, ' ');
    return text;
}

void writeFilter(FilterFile::ListWriter &ini, const QByteArray &s, const QByteArray &name,
                 const FilterInfo &f)
{
    ini.WriteString(s, "Name", storable(name, false));
    ini.WriteBool(s, "Enabled", f.Enabled);
    ini.WriteInteger(s, "Action", f.Action);
    ini.WriteBool(s, "UseMinSize", f.UseMinSize);
    ini.WriteInteger(s, "MinSize", f.MinSize);
    ini.WriteInteger(s, "MinSizeUnit", f.MinSizeUnit);
    ini.WriteBool(s, "UseMaxSize", f.UseMaxSize);
    ini.WriteInteger(s, "MaxSize", f.MaxSize);
    ini.WriteInteger(s, "MaxSizeUnit", f.MaxSizeUnit);
    ini.WriteBool(s, "TimeLimit", f.TimeLimit);
    ini.WriteString(s, "BeginTime", FilterFile::formatTime(f.BeginTime));
    ini.WriteString(s, "EndTime", FilterFile::formatTime(f.EndTime));
    // Left out for all accounts, because readFilter puts kAllAccounts in when the key is absent.
    if (f.Accounts != kAllAccounts)
        ini.WriteString(s, "Accounts", storable(f.Accounts, false));
    ini.WriteBool(s, "RegExp", f.RegExp);
    ini.WriteBool(s, "DecodeHeaders", f.DecodeHeaders);
    ini.WriteInteger(s, "Encoding", f.Encoding);
    ini.WriteBool(s, "CaseSensitive", f.CaseSensitive);
    // Keys are written set by set with rising string numbers, the order in which readSets detects
    // its changes. usedSets and usedStrings keep the loops within the limits even when the counts
    // are off.
    for (int set = 0; set < f.usedSets(); ++set) {
        for (int i = 0; i < f.usedStrings(set); ++i) {
            const SetClass &str = f.Sets[size_t(set)][size_t(i)];
            ini.WriteString(s, "Set" + QByteArray::number(set) + '_' + QByteArray::number(i),
                            storable(str.text, true) + kFieldSeparator +
                                QByteArray::number(str.area) + kFieldSeparator +
                                (str.presence ? '1' : '0'));
        }
    }
}

} // namespace

// Appends at the end and returns the new index. Each FilterInfo is a separate heap object, so
// references from filter() survive the list growing.
int FiltersClass::add(const QByteArray &name)
{
    m_filters.emplace_back(name, std::make_unique<FilterInfo>());
    return count() - 1;
}

// The index must be that of an existing filter. Later filters move down by one, and references to
// the removed one become invalid.
void FiltersClass::remove(int index)
{
    m_filters.erase(m_filters.begin() + index);
}

// Swaps names and pointers, not the FilterInfo objects, so a reference obtained earlier follows
// its filter to the new position.
void FiltersClass::exchange(int i, int j)
{
    std::swap(m_filters.at(size_t(i)), m_filters.at(size_t(j)));
}

// The copy is complete before the old list is replaced, and each filter is cloned so that the two
// lists share no FilterInfo.
void FiltersClass::assign(const FiltersClass &other)
{
    if (&other == this)
        return;
    NamedEntries<FilterInfo> copy;
    copy.reserve(other.m_filters.size());
    for (const auto &[name, f] : other.m_filters)
        copy.emplace_back(name, std::make_unique<FilterInfo>(*f));
    m_filters = std::move(copy);
}

StoredFiles::Result FiltersClass::load(const QString &path)
{
    clear();
    m_stored.clear();
    const StoredFiles::Result read = FilterFile::readSections(
        path, kFiltersFileLimit, "Filter",
        [this](TMyBigIni &ini, const QByteArray &s) { readFilter(ini, s); });
    // Taken whatever the result, so modified() is false right after a load, a failed one included.
    m_stored = CopyNamedEntries(m_filters);
    return read;
}

void FiltersClass::readFilter(TMyBigIni &ini, const QByteArray &s)
{
    // Read first because its status shows whether the section is readable; adding the filter
    // earlier would leave one made of defaults.
    const QByteArray name = ini.ReadString(s, "Name", {});
    if (!ini.status().ok())
        return; // the section could not be read
    FilterInfo &f = filter(add(name));
    // These defaults for absent keys differ in part from those of a new FilterInfo: here Enabled
    // is false and Action is 0, DeleteFromServer, where a new filter starts enabled with
    // LeaveOnServer.
    f.Enabled = ini.ReadBool(s, "Enabled", false);
    f.Action = ini.ReadInteger(s, "Action", 0);
    f.UseMinSize = ini.ReadBool(s, "UseMinSize", false);
    f.MinSize = ini.ReadInteger(s, "MinSize", 0);
    f.MinSizeUnit = ini.ReadInteger(s, "MinSizeUnit", 1);
    f.UseMaxSize = ini.ReadBool(s, "UseMaxSize", false);
    f.MaxSize = ini.ReadInteger(s, "MaxSize", 0);
    f.MaxSizeUnit = ini.ReadInteger(s, "MaxSizeUnit", 1);
    f.TimeLimit = ini.ReadBool(s, "TimeLimit", false);
    // Two fallbacks: the default text serves an absent key, value_or a time that cannot be parsed.
    f.BeginTime =
        FilterFile::parseTime(ini.ReadString(s, "BeginTime", "00:00:00")).value_or(QTime(0, 0, 0));
    f.EndTime =
        FilterFile::parseTime(ini.ReadString(s, "EndTime", "23:59:59")).value_or(QTime(23, 59, 59));
    f.Accounts = ini.ReadString(s, "Accounts", kAllAccounts);
    f.RegExp = ini.ReadBool(s, "RegExp", false);
    f.DecodeHeaders = ini.ReadBool(s, "DecodeHeaders", false);
    f.Encoding = ini.ReadInteger(s, "Encoding", 1);
    f.CaseSensitive = ini.ReadBool(s, "CaseSensitive", true);
    readSets(ini, s, f);
}

// Writes the whole list to a temporary file and commits it as the last step. Each earlier return
// leaves m_stored alone, so modified() still reports the unsaved changes.
StoredFiles::Result FiltersClass::save(const QString &path) const
{
    FilterFile::SaveTarget target(path);
    if (!target.status().ok())
        return target.status();
    {
        // The inner block ends the writer and the ini object before commit() takes over the
        // temporary file.
        TMyBigIni ini(target.temporaryPath());
        FilterFile::ListWriter writer(ini);
        // Sections are numbered by position, so the order of the list is kept and a removed filter
        // leaves no gap.
        for (int n = 0; n < count(); ++n)
            writeFilter(writer, "Filter" + QByteArray::number(n), name(n), filter(n));
        if (const StoredFiles::Result written = writer.UpdateFile(); !written.ok())
            return written;
    }
    const StoredFiles::Result committed = target.commit();
    // Only a successful commit makes the current list the stored one.
    if (committed.ok())
        m_stored = CopyNamedEntries(m_filters);
    return committed;
}

// Compares contents rather than keeping a flag, so edits made through a filter() reference are
// noticed and an edit that was undone does not count.
bool FiltersClass::modified() const
{
    return !SameNamedEntries(m_filters, m_stored);
}

StoredFiles::Result FiltersClass::saveIfModified(const QString &path) const
{
    if (!modified())
        return StoredFiles::Result{StoredFiles::Outcome::Unchanged, {}};
    return save(path);
}

// With an empty path the rename stays in memory and the result is Unchanged even if filters were
// altered. Otherwise the save writes the whole list, including other edits still pending.
StoredFiles::Result FiltersClass::PropagateAccountRename(const QByteArray &oldName,
                                                         const QByteArray &newName,
                                                         const QString &path)
{
    RenameAccountInEntries(m_filters, &FilterInfo::Accounts, oldName, newName);
    if (path.isEmpty())
        return StoredFiles::Result{StoredFiles::Outcome::Unchanged, {}};
    return saveIfModified(path);
}

