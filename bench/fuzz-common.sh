# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by the bench/fuzz-*.sh scripts (sourced, not run). The caller sets
# root, seconds, out, sources (relative to root), includes (folders) and pkgs
# (pkg-config names), optionally mocs (headers with Q_OBJECT, relative to root),
# then calls fuzz_run TARGET SEEDS MAXLEN for each target.
# Crash inputs land in $out/crashes/. Returns non-zero on a crash.

fuzz_run() {
    local t=$1 seeds=$2 maxlen=$3
    # The version text as CMakeLists.txt makes it from the project's VERSION.
    local version
    version=$(sed -n 's/^project(Quorvel VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\)\.\([0-9]*\) .*/v\1.\2 build \3.\4/p' \
        "$root/CMakeLists.txt")
    local flags=(-std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer
                 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                 -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII -DQUORVEL_VERSION="\"$version\"" -I"$root/fuzz"
                 $(pkg-config --cflags "${pkgs[@]}"))
    local dir
    for dir in "${includes[@]}"; do flags+=(-I"$root/$dir"); done
    local libs=($(pkg-config --libs "${pkgs[@]}"))
    # On a shared machine one compile runs at a time.
    local lock=()
    [[ -e /tmp/quorvel-build.lock ]] && lock=(flock /tmp/quorvel-build.lock)
    mkdir -p "$out/crashes" "$out/corpus-$t"
    echo "== $t: building"
    local moc generated=() header
    moc="$(pkg-config --variable=libexecdir Qt6Core)/moc"
    for header in ${mocs[@]+"${mocs[@]}"}; do
        generated+=("$out/moc_$(basename "$header" .h).cpp")
        "$moc" "$root/$header" -o "${generated[-1]}"
    done
    "${lock[@]}" clang++ "${flags[@]}" "$root/fuzz/$t.cpp" "${sources[@]/#/$root/}" \
        ${generated[@]+"${generated[@]}"} "${libs[@]}" -o "$out/$t"
    echo "== $t: running ${seconds}s"
    if ASAN_OPTIONS=detect_leaks=1 "$out/$t" -max_total_time="$seconds" -max_len="$maxlen" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/crashes/$t-" "$out/corpus-$t" "$seeds" >"$out/$t.log" 2>&1; then
        echo "== $t: no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$out/$t.log" | grep -o '[0-9]*$') runs)"
    else
        echo "== $t: CRASH, see $out/$t.log"
        grep -E 'ERROR|property broken|Test unit written' "$out/$t.log" | head -5 || true
        return 1
    fi
}
