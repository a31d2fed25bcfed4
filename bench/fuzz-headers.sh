#!/usr/bin/env bash
# Builds the header fuzz targets (fuzz/fuzz_*.cpp) with clang and libFuzzer and
# runs each for SECONDS (default 300). Crash inputs land in build-fuzz/crashes/;
# copy the ones worth keeping to tests/filtering/data/, named after what they
# found, so that tst_fuzzregressions replays them.
#   usage: bench/fuzz-headers.sh [SECONDS] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
shift || true
out=${FUZZ_OUT:-$root/build-fuzz}
mkdir -p "$out/crashes"

# The library sources the targets need; listed, not globbed, so that later
# QObject classes in filtering/ (which need moc) stay out of this build.
sources=(filtering/HeaderHelpers.cpp filtering/Cyrillic.cpp filtering/RegExp.cpp
         filtering/RussianRanges.cpp)
flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII
       -I"$root/filtering" -I"$root/core" $(pkg-config --cflags Qt6Core libpcre2-8))
libs=($(pkg-config --libs Qt6Core libpcre2-8))

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for f in "$root"/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$f" .cpp)")
    done
fi

failed=()
for t in "${targets[@]}"; do
    echo "== $t: building"
    clang++ "${flags[@]}" "$root/fuzz/$t.cpp" "${sources[@]/#/$root/}" "${libs[@]}" -o "$out/$t"
    corpus="$out/corpus-$t"
    mkdir -p "$corpus"
    echo "== $t: running ${seconds}s"
    if ASAN_OPTIONS=detect_leaks=1 "$out/$t" -max_total_time="$seconds" -max_len=8192 \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/crashes/$t-" "$corpus" "$root/fuzz/seeds" \
        >"$out/$t.log" 2>&1; then
        echo "== $t: no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$') runs)"
    else
        echo "== $t: CRASH, see $out/$t.log"
        grep -E 'ERROR|property broken|Test unit written' "$out/$t.log" | head -5 || true
        failed+=("$t")
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "crashed: ${failed[*]}"
    exit 1
fi
echo "all fuzz targets ran ${seconds}s each without a crash"
