// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: DNS replies taken apart (reply kind, TXT listing text);
// see FuzzDns.h for the input layout and the checks.
#include "FuzzDns.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (const char *failure = FuzzDns::check(data, size)) {
        std::fprintf(stderr, "property broken: %s\n", failure);
        std::abort();
    }
    return 0;
}
