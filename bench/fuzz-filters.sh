#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the filter-file fuzz target (Filters.db and EditFilters.db loaded,
# saved, loaded again and evaluated) with clang and libFuzzer and runs it for
# SECONDS (default 300). Crash inputs land in build-fuzz-filters/crashes/; copy
# the ones worth keeping to fuzz/seeds-filters/, named after what they found,
# where tst_filterfilesregressions replays them.
#   usage: bench/fuzz-filters.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/fuzz-common.sh"
seconds=${1:-300}
out=${FUZZ_OUT:-$root/build-fuzz-filters}
# Only what loading, saving and evaluating needs, none of it a QObject.
sources=(filtering/FiltersClass.cpp filtering/FilterFile.cpp filtering/EditFiltersClass.cpp
         filtering/FilterEvaluation.cpp filtering/FilterSets.cpp filtering/FilterTester.cpp
         filtering/HeaderHelpers.cpp filtering/RegExp.cpp filtering/RussianRanges.cpp
         filtering/FilterIndex.cpp filtering/MultiStringMatcher.cpp filtering/RegExpLiterals.cpp
         text/HeaderText.cpp text/Cyrillic.cpp core/TMyBigIni.cpp core/UserPrompt.cpp core/Charset.cpp
         core/AppPaths.cpp core/TextLines.cpp core/StoredFiles.cpp core/Translation.cpp)
includes=(filtering text core)
pkgs=(Qt6Core libpcre2-8)
fuzz_run fuzz_filterfiles "$root/fuzz/seeds-filters" 4096
