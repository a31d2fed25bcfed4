// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The selective download filters: an ordered list of named filters, each with
// an action, size and time-of-day conditions, the accounts it applies to and up
// to three sets of signal strings. Kept in Filters.db. Main thread only.
#include "HeaderHelpers.h"

#include "ListFormat.h"
#include "NamedEntries.h"

#include <QByteArray>
#include <QString>
#include <QTime>

#include "StoredFiles.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Filters.db: a thousand filters of three full sets take some 15 MB.
inline constexpr StoredFiles::SizeLimit kFiltersFileLimit{16 << 20};

// One signal string of a set.
struct SetClass
{
    QByteArray text;      // a substring, a regular expression or "{$$FromFile=" name "}"
    int area = 0;         // a HeaderArea value
    bool presence = true; // true: must be present; false: must be absent
    friend bool operator==(const SetClass &, const SetClass &) = default;
};

// The strings of one set: up to N slots, of which only those ever written
// take memory (a filter of two strings does not carry 148 empty ones, which
// made a large filter file take hundreds of times its size). A slot never
// written reads as an empty SetClass.
template <size_t N> class SetSlots
{
public:
    static constexpr size_t size() { return N; }
    SetClass &operator[](size_t i)
    {
        Q_ASSERT(i < N);
        if (i >= m_slots.size())
            m_slots.resize(i + 1);
        return m_slots[i];
    }
    const SetClass &operator[](size_t i) const
    {
        Q_ASSERT(i < N);
        static const SetClass kUnwritten;
        return i < m_slots.size() ? m_slots[i] : kUnwritten;
    }
    // Walking every slot for writing makes them all.
    SetClass *begin()
    {
        m_slots.resize(N);
        return m_slots.data();
    }
    SetClass *end() { return begin() + N; }
    friend bool operator==(const SetSlots &a, const SetSlots &b)
    {
        for (size_t i = 0; i < N; ++i) {
            if (!(std::as_const(a)[i] == std::as_const(b)[i]))
                return false;
        }
        return true;
    }

private:
    std::vector<SetClass> m_slots;
};

// The M sets of a filter, made when first written: most filters of a big file
// have few strings, and three empty sets inline took 72 bytes a filter, twice
// (the list and its copy as stored). A set never written reads as empty.
template <size_t M, size_t N> class FilterSetList
{
public:
    FilterSetList() = default;
    FilterSetList(const FilterSetList &other)
        : m_sets(other.m_sets ? std::make_unique<Sets>(*other.m_sets) : nullptr)
    {
    }
    FilterSetList &operator=(const FilterSetList &other)
    {
        if (this != &other)
            m_sets = other.m_sets ? std::make_unique<Sets>(*other.m_sets) : nullptr;
        return *this;
    }
    FilterSetList(FilterSetList &&) noexcept = default;
    FilterSetList &operator=(FilterSetList &&) noexcept = default;

    static constexpr size_t size() { return M; }
    SetSlots<N> &operator[](size_t i) { return made()[i]; }
    const SetSlots<N> &operator[](size_t i) const
    {
        Q_ASSERT(i < M);
        static const SetSlots<N> kUnwritten;
        return m_sets ? (*m_sets)[i] : kUnwritten;
    }
    SetSlots<N> *begin() { return made().data(); }
    SetSlots<N> *end() { return begin() + M; }
    friend bool operator==(const FilterSetList &a, const FilterSetList &b)
    {
        for (size_t i = 0; i < M; ++i) {
            if (!(a[i] == b[i]))
                return false;
        }
        return true;
    }

private:
    using Sets = std::array<SetSlots<N>, M>;
    Sets &made()
    {
        if (!m_sets)
            m_sets = std::make_unique<Sets>();
        return *m_sets;
    }
    std::unique_ptr<Sets> m_sets;
};

struct FilterInfo
{
    // The file format and the editor allow no more.
    static constexpr int kMaxSets = 3;
    static constexpr int kMaxStrings = 50;

    enum Action : int
    {
        DeleteFromServer = 0,
        LeaveOnServer = 1
    };
    enum Encoding : int
    {
        Koi8r = 0,
        Win1251 = 1,
        AnyEncoding = 2
    };

    bool Enabled = true;
    bool UseMinSize = false; // caught only when smaller than MinSize x unit
    int MinSize = 0;
    int MinSizeUnit = 1;     // 0 b, 1 k, 2 M
    bool UseMaxSize = false; // caught only when larger than MaxSize x unit
    int MaxSize = 0;
    int MaxSizeUnit = 1;
    int SetCount = 0;
    int Action = LeaveOnServer;
    int Encoding = Win1251;
    bool CaseSensitive = true;
    FilterSetList<kMaxSets, kMaxStrings> Sets;
    std::array<int, kMaxSets> StringCount{};
    QByteArray Accounts = kAllAccounts;
    bool TimeLimit = false;
    QTime BeginTime{0, 0, 0};
    QTime EndTime{0, 0, 0};
    bool RegExp = false;
    bool DecodeHeaders = false;

    // The sets in use, within the limits whatever the counts say.
    int usedSets() const { return qBound(0, SetCount, kMaxSets); }
    int usedStrings(int set) const { return qBound(0, StringCount[size_t(set)], kMaxStrings); }
    friend bool operator==(const FilterInfo &, const FilterInfo &) = default;
};

class TMyBigIni;

class FiltersClass
{
public:
    FiltersClass() = default;
    Q_DISABLE_COPY_MOVE(FiltersClass)

    int count() const { return int(m_filters.size()); }
    FilterInfo &filter(int index) { return *m_filters.at(size_t(index)).second; }
    const FilterInfo &filter(int index) const { return *m_filters.at(size_t(index)).second; }
    QByteArray name(int index) const { return m_filters.at(size_t(index)).first; }
    void rename(int index, const QByteArray &name) { m_filters.at(size_t(index)).first = name; }
    int add(const QByteArray &name);
    void remove(int index);
    void exchange(int i, int j);
    void clear() { m_filters.clear(); }
    // Takes over the other list's filters as copies. What the file holds is
    // remembered as before, so modified() still tells whether a save is due.
    void assign(const FiltersClass &other);

    // Replaces the list by the file's filters; a missing file gives an empty
    // list. Malformed numbers are reported and replaced by their defaults.
    // Fails when the file exists but cannot be read; the file is then never
    // written over in this run.
    StoredFiles::Result load(const QString &path);
    // Rewrites the file with the whole list (left alone when it already holds
    // the same bytes). Fails on a failed write, or when the file may not be
    // replaced.
    StoredFiles::Result save(const QString &path) const;
    // Whether the list differs from what was last loaded or saved.
    bool modified() const;
    // save() when modified(); Unchanged when it was not.
    StoredFiles::Result saveIfModified(const QString &path) const;

    // Keeps the account lists in step with the account list (see
    // RenameInAccountList) and, when that changed the list, saves to the given
    // file (when it is not empty).
    StoredFiles::Result PropagateAccountRename(const QByteArray &oldName, const QByteArray &newName,
                                               const QString &path);

private:
    void readFilter(TMyBigIni &ini, const QByteArray &section);

    NamedEntries<FilterInfo> m_filters;
    // The list as the file holds it: what a save would not change.
    mutable NamedCopies<FilterInfo> m_stored;
};
