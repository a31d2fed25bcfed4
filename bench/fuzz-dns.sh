#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the DNS reply fuzz target (reply kind and TXT listing text of arbitrary
# and of well-formed replies) with clang and libFuzzer and runs it for SECONDS
# (default 300). Crash inputs land in build-fuzz-dns/crashes/; copy the ones
# worth keeping to fuzz/seeds-dns/, named after what they found, where
# tst_dnsreplies replays them.
#   usage: bench/fuzz-dns.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/fuzz-common.sh"
seconds=${1:-300}
out=${FUZZ_OUT:-$root/build-fuzz-dns}
# The reply helpers are static members of the client, which needs its channel;
# the rest of dns/ is not needed.
sources=(dns/DnsClient.cpp dns/DnsChannel.cpp)
includes=(dns core)
pkgs=(Qt6Core libcares)
fuzz_run fuzz_dnsreply "$root/fuzz/seeds-dns" 2048
