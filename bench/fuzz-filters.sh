#!/usr/bin/env bash
# Builds the filter-file fuzz target (fuzz/fuzz_filterfiles.cpp: Filters.db and
# EditFilters.db loaded, saved, loaded again and evaluated) with clang and
# libFuzzer and runs it for SECONDS (default 300). Crash inputs land in
# build-fuzz-filters/crashes/; copy the ones worth keeping to
# fuzz/seeds-filters/, named after what they found, where
# tst_filterfilesregressions replays them.
#   usage: bench/fuzz-filters.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
out=${FUZZ_OUT:-$root/build-fuzz-filters}
mkdir -p "$out/crashes"

# Listed, not globbed: only what loading, saving and evaluating needs, none of
# it a QObject (no moc in this build).
sources=(filtering/FiltersClass.cpp filtering/FilterFile.cpp filtering/EditFiltersClass.cpp
         filtering/FilterEvaluation.cpp filtering/FilterSets.cpp filtering/FilterTester.cpp
         filtering/HeaderHelpers.cpp filtering/Cyrillic.cpp filtering/RegExp.cpp
         filtering/RussianRanges.cpp core/TMyBigIni.cpp core/UserPrompt.cpp core/Charset.cpp
         core/AppPaths.cpp core/TextLines.cpp)
flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII
       -I"$root/filtering" -I"$root/core" -I"$root/fuzz" $(pkg-config --cflags Qt6Core libpcre2-8))
libs=($(pkg-config --libs Qt6Core libpcre2-8))

t=fuzz_filterfiles
# On a shared machine one compile runs at a time.
lock=()
[[ -e /tmp/quorvel-build.lock ]] && lock=(flock /tmp/quorvel-build.lock)
echo "== $t: building"
"${lock[@]}" clang++ "${flags[@]}" "$root/fuzz/$t.cpp" "${sources[@]/#/$root/}" "${libs[@]}" -o "$out/$t"
corpus="$out/corpus-$t"
mkdir -p "$corpus"
echo "== $t: running ${seconds}s"
if ASAN_OPTIONS=detect_leaks=1 "$out/$t" -max_total_time="$seconds" -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/$t-" "$corpus" "$root/fuzz/seeds-filters" \
    >"$out/$t.log" 2>&1; then
    echo "== $t: no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$') runs)"
else
    echo "== $t: CRASH, see $out/$t.log"
    grep -E 'ERROR|property broken|Test unit written' "$out/$t.log" | head -5 || true
    exit 1
fi
