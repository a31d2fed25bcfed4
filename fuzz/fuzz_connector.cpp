// libFuzzer target: the POP3 client session driven through whole checks by
// arbitrary server bytes; see FuzzConnector.h for the input layout and the
// checks.
#include "FuzzConnector.h"

#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One folder for the process, emptied for every input.
    static QTemporaryDir dir;
    if (const char *failure = FuzzConnector::check(data, size, dir.path())) {
        std::fprintf(stderr, "property broken: %s\n", failure);
        std::abort();
    }
    return 0;
}
