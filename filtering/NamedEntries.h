// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The filter lists keep named records owned by pointer; to tell whether a list
// changed since it was loaded or saved, they keep a copy of the records.
#include <QByteArray>
#include <memory>
#include <utility>
#include <vector>

template <class T> using NamedEntries = std::vector<std::pair<QByteArray, std::unique_ptr<T>>>;
template <class T> using NamedCopies = std::vector<std::pair<QByteArray, T>>;

template <class T> NamedCopies<T> CopyNamedEntries(const NamedEntries<T> &entries)
{
    NamedCopies<T> copy;
    copy.reserve(entries.size());
    for (const auto &[name, entry] : entries)
        copy.emplace_back(name, *entry);
    return copy;
}

template <class T> bool SameNamedEntries(const NamedEntries<T> &entries, const NamedCopies<T> &copy)
{
    if (entries.size() != copy.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].first != copy[i].first || !(*entries[i].second == copy[i].second))
            return false;
    }
    return true;
}
