// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the input is a Filters.db or EditFilters.db file; see
// FuzzFilterFiles.h for the checks.
#include "ExternalServersClass.h"
#include "FuzzFilterFiles.h"

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

// The account list's rename rule is not exercised here; this keeps the
// account list (a QObject) out of the fuzz build.
QByteArray RenameInAccountList(const QByteArray &list, const QByteArray &, const QByteArray &)
{
    return list;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray file(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const char *failure = FuzzFilterFiles::check(file, dir.path())) {
        std::fprintf(stderr, "property broken: %s\n", failure);
        std::abort();
    }
    return 0;
}
