#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the header fuzz targets with clang and libFuzzer and runs each for
# SECONDS (default 300). Crash inputs land in build-fuzz/crashes/; copy the ones
# worth keeping to tests/filtering/data/, named after what they found, so that
# tst_fuzzregressions replays them.
#   usage: bench/fuzz-headers.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/fuzz-common.sh"
seconds=${1:-300}
shift || true
out=${FUZZ_OUT:-$root/build-fuzz}
# Listed, not globbed, so that QObject classes in filtering/ (which need moc)
# stay out of this build.
sources=(filtering/HeaderHelpers.cpp filtering/RegExp.cpp filtering/RussianRanges.cpp
         filtering/RegExpLiterals.cpp text/HeaderText.cpp text/Cyrillic.cpp core/Charset.cpp
         text/AuthResults.cpp)
includes=(filtering text core)
pkgs=(Qt6Core libpcre2-8)

targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=(fuzz_decode fuzz_match fuzz_unfold fuzz_authresults)
failed=()
for t in "${targets[@]}"; do
    fuzz_run "$t" "$root/fuzz/seeds" 8192 || failed+=("$t")
done
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "crashed: ${failed[*]}"
    exit 1
fi
echo "all fuzz targets ran ${seconds}s each without a crash"
