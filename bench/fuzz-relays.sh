#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the relay-choice fuzz target (Received chains, reserved addresses,
# registrable domains) with clang and libFuzzer and runs it for SECONDS
# (default 300). Crash inputs land in build-fuzz/crashes/.
#   usage: bench/fuzz-relays.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/fuzz-common.sh"
seconds=${1:-300}
out=${FUZZ_OUT:-$root/build-fuzz}
sources=(processing/RelayChoice.cpp processing/ReceivedScanner.cpp text/RegistrableDomain.cpp
         filtering/IPList.cpp core/IntegerScan.cpp core/StoredFiles.cpp core/TextLines.cpp)
includes=(processing filtering text core)
pkgs=(Qt6Core libpsl)
if ! fuzz_run fuzz_relays "$root/fuzz/seeds-relays" 8192; then
    echo "crashed: fuzz_relays"
    exit 1
fi
echo "fuzz_relays ran ${seconds}s without a crash"
