#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing (test peers included), checks that the subsystem
# folders depend on each other only downward (scripts/check-layers.py) and that
# every source file names its licence (scripts/spdx.py --check), then:
#  - builds with AddressSanitizer and UndefinedBehaviorSanitizer in build-test/,
#  - builds every target (benchmarks included) as a Release in build-release/,
#    so that what the README tells benchmark users to build compiles, and makes
#    the Debian package from it, installs, runs and removes it (as root only:
#    tests/package/test-package.sh),
#  - builds the tests that start threads with ThreadSanitizer in build-tsan/ and
#    runs them,
#  - runs every test of build-test/ with ctest (arguments go to that ctest).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh test
./scripts/check-layers.py
./scripts/spdx.py --check
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Paths relative to the checkout, so that another clone of it reuses the cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON "${launcher[@]}"
cmake --build build-test
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build build-release
./tests/package/test-package.sh build-release
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE_THREAD=ON \
    "${launcher[@]}" >/dev/null
cmake --build build-tsan --target threaded_tests
export QT_QPA_PLATFORM=offscreen
(
    cd build-tsan
    # Reports inside Qt and the system libraries are listed there, each with its reason.
    TSAN_OPTIONS="halt_on_error=1:die_after_fork=0:second_deadlock_stack=1:suppressions=$PWD/../tests/tsan.supp" \
        ctest --output-on-failure --timeout 600 -L threads
)
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build-test
ctest --output-on-failure --timeout 600 "$@"
