#pragma once
// The process-wide filter lists' start, account renames and saving, for the
// runtime to wire in. File errors become error boxes; the program goes on.
class ExternalServersClass;

// Loads Filters.db into FiltersClass::instance() (the settings' read-all hook).
void LoadFilters();
// Loads EditFilters.db into EditFiltersClass::instance().
void LoadEditFilters();
// Writes Filters.db (filter editor closed, program end); false after an error box.
bool SaveFilters();
// Account created, renamed or deleted: both lists follow and are saved.
void InstallFilterRenameListener(ExternalServersClass &accounts);
