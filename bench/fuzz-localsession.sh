#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the local POP3 session fuzz target with clang and libFuzzer and runs it
# for SECONDS (default 300). Crash inputs land in build-fuzz/crashes/; keep the
# ones worth keeping as session test cases.
#   usage: bench/fuzz-localsession.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/fuzz-common.sh"
seconds=${1:-300}
out=${FUZZ_OUT:-$root/build-fuzz}
# The session core needs Qt Core, the charset helper and the log masking only.
sources=(store/LocalServerSession.cpp store/LocalServerCommands.cpp store/LocalServerStream.cpp
         store/LoginThrottle.cpp core/Charset.cpp core/IntegerScan.cpp logs/LogMasking.cpp)
includes=(store core logs tests/common)
pkgs=(Qt6Core)
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
printf '\0USER me@pop.test\r\nPASS pw\r\nSTAT\r\nLIST\r\nUIDL\r\nTOP 1 1\r\nRETR 4\r\nDELE 1\r\nRSET\r\nQUIT\r\n' >"$seeds/login"
printf '\xffAPOP me@pop.test 00\r\nuser x\r\npass\r\nTOP 1\r\nLIST 0\xff\r\nnoop\r\n' >"$seeds/split"
fuzz_run fuzz_localsession "$seeds" 8192
