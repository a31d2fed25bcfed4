// SPDX-License-Identifier: GPL-3.0-or-later
#include "FilterLists.h"

#include "AppPaths.h"
#include "EditFiltersClass.h"
#include "ExternalServersClass.h"
#include "StoredFiles.h"
#include "Translation.h"
#include "UserPrompt.h"

#include <QDir>

namespace {

// Ties the two filter lists to their files in the DB folder and to the account list. Loads, saves
// and account renames run through one wrapper that turns a failed file operation into an error box
// and a false result, so the caller carries on. The rename listener and the evaluator are closures
// handed to other code: both hold the lists by reference, while the listener copies its file paths
// and the evaluator owns its environment.
QString filtersPath(const AppPaths &paths)
{
    return paths.dbFile(QStringLiteral("Filters.db"));
}

QString editFiltersPath(const AppPaths &paths)
{
    return paths.dbFile(QStringLiteral("EditFilters.db"));
}

// Runs a load or save; an error nobody was shown yet gets its box.
template <typename F> bool guarded(F &&work)
{
    const StoredFiles::Result result = work();
    if (!result.ok() && !result.told)
        UserPrompt::error(Tr("Other", "Error"), result.why);
    // SaveFilters hands this verdict on; the loads and the rename listener drop it.
    return result.ok();
}

} // namespace

void LoadFilters(FiltersClass &filters, const AppPaths &paths)
{
    guarded([&] { return filters.load(filtersPath(paths)); });
}

void LoadEditFilters(EditFiltersClass &editFilters, const AppPaths &paths)
{
    guarded([&] { return editFilters.load(editFiltersPath(paths)); });
}

bool SaveFilters(FiltersClass &filters, const AppPaths &paths)
{
    return guarded([&] { return filters.saveIfModified(filtersPath(paths)); });
}

void InstallFilterRenameListener(ExternalServersClass &accounts, FiltersClass &filters,
                                 EditFiltersClass &editFilters, const AppPaths &paths)
{
    // The paths are fixed at start; the listener keeps its own copy of them.
    accounts.addRenameListener([&filters, &editFilters, filtersFile = filtersPath(paths),
                                editFiltersFile = editFiltersPath(paths)](
                                   const QByteArray &oldName, const QByteArray &newName) {
        // Each list follows even when the other cannot be written.
        guarded([&] { return filters.PropagateAccountRename(oldName, newName, filtersFile); });
        guarded(
            [&] { return editFilters.PropagateAccountRename(oldName, newName, editFiltersFile); });
    });
}

QStringList DefaultListFileDirs(const AppPaths &paths)
{
    QStringList dirs{paths.homeDir, paths.homeDir + QStringLiteral("/DB")};
    // QDir takes an empty path as the current directory, hence the check for an empty dataDir
    // first. Comparing QDir objects rather than strings lets a trailing slash pass as the same
    // directory, which would otherwise be searched twice.
    if (!paths.dataDir.isEmpty() && QDir(paths.dataDir) != QDir(paths.homeDir))
        dirs.append(paths.dbDir());
    return dirs;
}

std::function<int(int, const QByteArray &, qint64)>
MakeFilterEvaluator(const FiltersClass &filters, const ExternalServersClass &accounts,
                    FilterEnvironment env)
{
    // The returned function may run long after this call, so filters and accounts must outlive it.
    return [&filters, &accounts, env = std::move(env)](int account, const QByteArray &header,
                                                       qint64 size) {
        if (!accounts.IsValidIndex(account))
            return int(NotCaught);
        return Evaluate(filters, accounts.At(account).Settings.Name, header, size, env);
    };
}
