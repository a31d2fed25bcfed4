// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checks of the filter-file fuzz target, kept apart so that a test can replay
// its findings. Each returns nullptr when every property held, else what broke.
#include "EditFiltersClass.h"
#include "FilterEvaluation.h"

#include <QFile>
#include <QString>

namespace FuzzFilterFiles {

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Loads, saves and loads again: the list must survive unchanged, and a second
// save must write the same bytes.
template <typename List> const char *roundTrip(const QString &in, const QString &dir)
{
    List first, second, third;
    if (!first.load(in).ok())
        return nullptr; // unreadable input is reported, not a fault
    const QString a = dir + QStringLiteral("/a.db"), b = dir + QStringLiteral("/b.db");
    if (!first.save(a).ok() || !second.load(a).ok() || !second.save(b).ok() || !third.load(b).ok())
        return "a loaded list could not be saved and loaded again";
    if (second.count() != first.count() || third.count() != first.count())
        return "the number of entries changed";
    if constexpr (std::is_same_v<List, FiltersClass>) {
        for (int i = 0; i < first.count(); ++i) {
            // Counts past the limits are cut on save; the rest must be equal.
            FilterInfo f = first.filter(i);
            if (first.name(i) != second.name(i) || !(f == second.filter(i)))
                return "a filter changed in a save and load";
        }
    } else {
        for (int i = 0; i < first.count(); ++i) {
            if (first.name(i) != second.name(i) || !(first.entry(i) == second.entry(i)))
                return "an edit filter changed in a save and load";
        }
    }
    if (readFile(a) != readFile(b))
        return "a second save wrote other bytes";
    return nullptr;
}

// The loaded filters are evaluated on a fixed header: whatever the file held,
// evaluation ends with 0, 1 or 2.
inline const char *evaluates(const QString &in)
{
    FiltersClass list;
    if (!list.load(in).ok())
        return nullptr;
    for (int i = 0; i < list.count(); ++i)
        list.filter(i).TimeLimit = false;
    FilterEnvironment env; // no list-file folders: names are taken as given
    const QByteArray header = "Received: x\r\nTo: a@b\r\nFrom: =?koi8-r?B?8NLJ18XU?=\r\n"
                              "Subject: Best Casino\r\n";
    for (const char *account : {"Home", ""}) {
        const int r = Evaluate(list, account, header, 5000, env);
        if (r < 0 || r > 2)
            return "evaluation gave a result outside 0..2";
        TestFilter(list.count() ? list.filter(0) : FilterInfo(), header, env);
    }
    return nullptr;
}

inline const char *check(const QByteArray &file, const QString &dir)
{
    const QString in = dir + QStringLiteral("/in.db");
    if (!writeFile(in, file))
        return nullptr;
    if (const char *e = roundTrip<FiltersClass>(in, dir))
        return e;
    if (const char *e = roundTrip<EditFiltersClass>(in, dir))
        return e;
    return evaluates(in);
}

} // namespace FuzzFilterFiles
