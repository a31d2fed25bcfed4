// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the relay choice over an arbitrary header. The input's
// first line is the trusted hosts, the rest the header block.
#include "RegistrableDomain.h"
#include "RelayChoice.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Returns the text of the first property found broken, or nullptr when they hold; the entry point
// prints that text and aborts, which libFuzzer records as a crash.
const char *check(const QByteArray &input)
{
    const qsizetype nl = input.indexOf('\n');
    // Without a newline there are no trusted hosts and the whole input is header: "a\nb" splits
    // into "a" and "b", while "ab" is header alone.
    const QByteArray trusted = nl < 0 ? QByteArray() : input.left(nl);
    const QByteArray header = nl < 0 ? input : input.mid(nl + 1);
    const ProviderHosts provider = ProviderHosts::from("pop.provider.example", trusted);
    const RelayChoice c = ChooseProviderRelay(header, provider);
    // An empty relay means none was chosen, which is a valid outcome for arbitrary input.
    if (!c.relay.isEmpty() && (IsReservedAddress(c.relay) || provider.owns(c.relay)))
        return "the chosen relay is reserved or the provider's";
    for (const SkippedRelay &s : c.skipped) {
        if (s.why == SkippedRelay::Why::Reserved && !IsReservedAddress(s.address))
            return "an address passed over as reserved is not";
        if (s.address.isEmpty())
            return "an empty address was passed over";
    }
    // The lines are also handed raw to the two parsers, whatever the relay choice made of them.
    for (const QByteArray &line : header.split('\n')) {
        for (const QByteArray &a : RelayAddressesV6(line.trimmed())) {
            if (!a.contains(':'))
                return "an IPv6 address without a colon";
        }
        const QByteArray domain = RegistrableDomain(line.trimmed());
        // The host is lower-cased before the comparison, and a line ending in a dot is exempt from
        // the suffix rule.
        if (!domain.isEmpty() && !IsWithinDomain(line.trimmed().toLower(), domain) &&
            !line.trimmed().endsWith('.'))
            return "a registrable domain that is no suffix of its host";
    }
    return nullptr;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const char *failure = check(input)) {
        std::fprintf(stderr, "property broken: %s\n", failure);
        std::abort();
    }
    return 0;
}
