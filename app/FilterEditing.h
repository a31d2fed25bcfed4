// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The filter editor's side in the engine. The editor works on a copy of the
// running download filters, so that a half-built filter ("delete from server"
// with its strings not yet typed) never acts on mail: a check that runs while
// the editor is open uses the filters as they were when it opened. Closing
// the editor publishes the copy whole and writes Filters.db.
#include "FilterEvaluation.h"
#include "FiltersClass.h"

#include <functional>
#include <memory>

class Engine;

class FilterEditing
{
public:
    // save: writes the running list's file; false after an error the user
    // was told of.
    FilterEditing(FiltersClass &running, std::function<bool()> save, FilterEnvironment env);
    Q_DISABLE_COPY_MOVE(FilterEditing)

    // Over the engine's filter list and its Filters.db, with the list-file
    // folders of its paths and the translation of the tester's texts. The
    // engine outlives the editing.
    static std::unique_ptr<FilterEditing> forProgram(Engine &engine);

    // The copy the editor changes.
    FiltersClass &filters() { return m_copy; }
    const FiltersClass &filters() const { return m_copy; }

    // Starts again from the running list (the editor opens).
    void reset() { m_copy.assign(m_running); }
    // The running list takes over the copy, and its file is written when that
    // changed it. The list and the connector run on the main thread and the
    // processing threads never read it, so the swap happens between two
    // evaluations. False when the file could not be written.
    bool publish();
    // An account was created, renamed or deleted while the editor is open: the
    // copy follows the running list.
    void accountRenamed(const QByteArray &oldName, const QByteArray &newName)
    {
        m_copy.PropagateAccountRename(oldName, newName, QString());
    }

    // The tester on a filter of the copy: the explanation, one line each.
    QList<QByteArray> test(int index, const QByteArray &message) const;

private:
    FiltersClass &m_running;
    FiltersClass m_copy;
    std::function<bool()> m_save;
    FilterEnvironment m_env;
};

// A filter's Accounts from the editor's ticks (names in account order): every
// account ticked gives the "all accounts" marker, none the empty list, else
// the ticked names joined by ",".
QByteArray AccountsFromTicks(const QList<QByteArray> &names, const QList<bool> &ticked);
// The ticks a filter's Accounts gives: all for the marker; else, for each
// listed name, the first account of exactly that name (names of no account
// are passed over).
QList<bool> TicksFromAccounts(const QByteArray &accounts, const QList<QByteArray> &names);
