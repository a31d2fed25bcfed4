// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The process-wide filter lists' start, account renames and saving, for the
// runtime to wire in. File errors become error boxes; the program goes on.
#include "FilterEvaluation.h"

class ExternalServersClass;

// The search path of list files: the program directory, then its DB folder,
// then the data directory's DB folder when that is elsewhere.
QStringList DefaultListFileDirs();

// The connector's hook: evaluates a filter list for an account of the given
// account list; an index that names no account is not caught.
std::function<int(int account, const QByteArray &header, qint64 size)>
MakeFilterEvaluator(const FiltersClass &filters, const ExternalServersClass &accounts,
                    FilterEnvironment env);

// Loads Filters.db into FiltersClass::instance() (the settings' read-all hook).
void LoadFilters();
// Loads EditFilters.db into EditFiltersClass::instance().
void LoadEditFilters();
// Writes Filters.db when the list changed (the filter editor closed); false
// after an error, which was shown or logged.
bool SaveFilters();
// Account created, renamed or deleted: both lists follow and are saved.
void InstallFilterRenameListener(ExternalServersClass &accounts);
