#!/usr/bin/env bash
# Builds the local POP3 session fuzz target (fuzz/fuzz_localsession.cpp) with
# clang and libFuzzer and runs it for SECONDS (default 300). Crash inputs land
# in build-fuzz/crashes/; keep the ones worth keeping as session test cases.
#   usage: bench/fuzz-localsession.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-300}
out=${FUZZ_OUT:-$root/build-fuzz}
mkdir -p "$out/crashes" "$out/corpus-fuzz_localsession"
t=fuzz_localsession

# The session core needs Qt Core and the charset helper only.
sources=(store/LocalServerSession.cpp store/LocalServerCommands.cpp store/LocalServerStream.cpp
         core/Charset.cpp)
flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII
       -I"$root/store" -I"$root/core" -I"$root/fuzz" $(pkg-config --cflags Qt6Core))
libs=($(pkg-config --libs Qt6Core))

echo "== $t: building"
clang++ "${flags[@]}" "$root/fuzz/$t.cpp" "${sources[@]/#/$root/}" "${libs[@]}" -o "$out/$t"
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
printf '\0USER me@pop.test\r\nPASS pw\r\nSTAT\r\nLIST\r\nUIDL\r\nTOP 1 1\r\nRETR 4\r\nDELE 1\r\nRSET\r\nQUIT\r\n' >"$seeds/login"
printf '\xffAPOP me@pop.test 00\r\nuser x\r\npass\r\nTOP 1\r\nLIST 0\xff\r\nnoop\r\n' >"$seeds/split"
echo "== $t: running ${seconds}s"
if ASAN_OPTIONS=detect_leaks=1 "$out/$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/crashes/$t-" \
    "$out/corpus-$t" "$seeds" >"$out/$t.log" 2>&1; then
    echo "== $t: no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$') runs)"
else
    echo "== $t: CRASH, see $out/$t.log"
    grep -E 'ERROR|Test unit written' "$out/$t.log" | head -5 || true
    exit 1
fi
