// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the POP3 client session driven through whole checks by
// arbitrary server bytes; see FuzzConnector.h for the input layout and the
// checks.
#include "FuzzConnector.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One folder for the process, emptied for every input; in memory where the
    // system has a memory file system, since every input writes and removes
    // several files (six times faster than on disk).
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/quorvel-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    if (const char *failure = FuzzConnector::check(data, size, dir.path())) {
        std::fprintf(stderr, "property broken: %s\n", failure);
        std::abort();
    }
    return 0;
}
