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

QString filtersPath()
{
    return AppPaths::instance().dbFile(QStringLiteral("Filters.db"));
}

QString editFiltersPath()
{
    return AppPaths::instance().dbFile(QStringLiteral("EditFilters.db"));
}

// Runs a load or save; an error nobody was shown yet gets its box.
template <typename F> bool guarded(F &&work)
{
    const StoredFiles::Result result = work();
    if (!result.ok() && !result.told)
        UserPrompt::error(Tr("Other", "Error"), result.why);
    return result.ok();
}

} // namespace

void LoadFilters()
{
    guarded([] { return FiltersClass::instance().load(filtersPath()); });
}

void LoadEditFilters()
{
    guarded([] { return EditFiltersClass::instance().load(editFiltersPath()); });
}

bool SaveFilters()
{
    return guarded([] { return FiltersClass::instance().saveIfModified(filtersPath()); });
}

void InstallFilterRenameListener(ExternalServersClass &accounts)
{
    accounts.addRenameListener([](const QByteArray &oldName, const QByteArray &newName) {
        // Each list follows even when the other cannot be written.
        guarded([&] {
            return FiltersClass::instance().PropagateAccountRename(oldName, newName, filtersPath());
        });
        guarded([&] {
            return EditFiltersClass::instance().PropagateAccountRename(oldName, newName,
                                                                       editFiltersPath());
        });
    });
}

QStringList DefaultListFileDirs()
{
    const AppPaths &paths = AppPaths::instance();
    QStringList dirs{paths.homeDir, paths.homeDir + QStringLiteral("/DB")};
    if (!paths.dataDir.isEmpty() && QDir(paths.dataDir) != QDir(paths.homeDir))
        dirs.append(paths.dbDir());
    return dirs;
}

std::function<int(int, const QByteArray &, qint64)>
MakeFilterEvaluator(const FiltersClass &filters, const ExternalServersClass &accounts,
                    FilterEnvironment env)
{
    return [&filters, &accounts, env = std::move(env)](int account, const QByteArray &header,
                                                       qint64 size) {
        if (!accounts.IsValidIndex(account))
            return int(NotCaught);
        return Evaluate(filters, accounts.At(account).Settings.Name, header, size, env);
    };
}
