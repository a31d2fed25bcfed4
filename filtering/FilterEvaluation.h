// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether a message still on the server is caught by a selective download
// filter, and the editor's tester that explains one filter step by step.
#include "FiltersClass.h"
#include "Translation.h"

#include <QList>
#include <QStringList>
#include <functional>

// What evaluation needs from the rest of the program; empty members fall back
// to: no log, the program's translation (Tr), the current local time.
struct FilterEnvironment
{
    // One connector log line with the account's prefix "<name>:".
    std::function<void(const QByteArray &prefix, const QByteArray &line)> log;
    // The language file's text for a fixed text in a section ("Other",
    // "FormFilters"); the text itself when there is no translation.
    std::function<QByteArray(const char *section, const QByteArray &text)> translate;
    std::function<QTime()> now;
    // Where a list file named by a "{$$FromFile=...}" string is looked for when
    // the name as given does not exist, in order.
    QStringList listFileDirs;

    QByteArray tr(const char *section, const QByteArray &text) const
    {
        return translate ? translate(section, text) : TrBytes(section, text);
    }
};

// The evaluation's result: nothing caught, or the catching filter's action.
enum FilterVerdict : int
{
    NotCaught = 0,
    CaughtDelete = 1, // 1 + FilterInfo::DeleteFromServer
    CaughtLeave = 2,  // 1 + FilterInfo::LeaveOnServer
};

// header: the header lines as received with TOP, each ended by CR LF. The
// first filter that accepts decides; returns 0, or 1 + its Action.
int Evaluate(const FiltersClass &filters, const QByteArray &accountName, const QByteArray &header,
             qint64 size, const FilterEnvironment &env);

// The tester: one filter's sets against a pasted message, ignoring Enabled,
// the time limit, the accounts and the sizes. Returns the explanation, whose
// last line is "filter accepted" or "filter not accepted" (translated).
QList<QByteArray> TestFilter(const FilterInfo &filter, const QByteArray &message,
                             const FilterEnvironment &env);
