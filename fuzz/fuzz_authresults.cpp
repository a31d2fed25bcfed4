// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the Authentication-Results parser: any bytes as a
// field value and as a header. Besides not crashing, the mark the processor
// would write must read back to the same checks.
#include "AuthResults.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    AuthResultsInfo info;
    if (ParseAuthResults(input, info)) {
        const SenderChecks checks = SenderChecksOf(info);
        const SenderChecks back = SenderChecks::fromMarkText(checks.markText());
        if (back.markText() != checks.markText()) {
            std::fprintf(stderr, "property broken: mark does not read back\n");
            std::abort();
        }
    }
    (void)ParseArcAuthResults(input, info);
    const QByteArray header = "Authentication-Results: " + input.toByteArray() + "\r\n";
    (void)TrustedAuthResults(header, {QByteArray("mx.example.net")});
    (void)LastAuthMark(input);
    return 0;
}
