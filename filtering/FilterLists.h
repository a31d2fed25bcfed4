// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The filter lists' start, account renames and saving, for the runtime to
// wire in with the engine's lists and paths. File errors become error boxes; the program goes on.
#include "FilterEvaluation.h"

struct AppPaths;
class EditFiltersClass;
class ExternalServersClass;

// The search path of list files: the program directory, then its DB folder,
// then the data directory's DB folder when that is elsewhere.
QStringList DefaultListFileDirs(const AppPaths &paths);

// The connector's hook: evaluates a filter list for an account of the given
// account list; an index that names no account is not caught.
std::function<int(int account, const QByteArray &header, qint64 size)>
MakeFilterEvaluator(const FiltersClass &filters, const ExternalServersClass &accounts,
                    FilterEnvironment env);

// Loads the DB folder's Filters.db into the running filters (the settings'
// read-all hook).
void LoadFilters(FiltersClass &filters, const AppPaths &paths);
// Loads the DB folder's EditFilters.db.
void LoadEditFilters(EditFiltersClass &editFilters, const AppPaths &paths);
// Writes Filters.db when the list changed (the filter editor closed); false
// after an error, which was shown or logged.
bool SaveFilters(FiltersClass &filters, const AppPaths &paths);
// Account created, renamed or deleted: both lists follow and are saved in the
// DB folder of these paths. The lists must outlive the accounts' listeners.
void InstallFilterRenameListener(ExternalServersClass &accounts, FiltersClass &filters,
                                 EditFiltersClass &editFilters, const AppPaths &paths);
