// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: see FuzzHeaders.h for the input layout and the checks.
#include "FuzzHeaders.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const char *failure = FuzzHeaders::checkDecode(FuzzHeaders::Input::parse(data, size))) {
        std::fprintf(stderr, "property broken: %s\n", failure);
        std::abort();
    }
    return 0;
}
