#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the connector session fuzz target (whole POP3 client checks driven by
# arbitrary server bytes in arbitrary pieces) with clang and libFuzzer and runs
# it for SECONDS (default 300). Crash inputs land in build-fuzz-connector/crashes/;
# copy the ones worth keeping to fuzz/seeds-connector/, named after what they
# found, where tst_connectorfuzzregressions replays them.
#   usage: bench/fuzz-connector.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/fuzz-common.sh"
seconds=${1:-300}
out=${FUZZ_OUT:-$root/build-fuzz-connector}
# The session and its bookkeeping; the account record's stores (unused here,
# the target's environment files the messages) bring in the store's reading
# code and the header text helpers.
sources=(retrieval/ConnectorSession.cpp retrieval/ConnectorLogin.cpp
         retrieval/ConnectorMailbox.cpp retrieval/ConnectorOAuth.cpp retrieval/SaslOAuth.cpp
         retrieval/ConnectorEnvironment.cpp retrieval/UidlBookkeeping.cpp
         core/GlobalSettings.cpp core/IniFile.cpp core/StoredFiles.cpp core/TextLines.cpp
         core/Charset.cpp core/IntegerScan.cpp core/UserPrompt.cpp core/Translation.cpp
         core/AppPaths.cpp logs/Logs.cpp logs/LogMasking.cpp
         store/AccountStores.cpp store/MessInfoClass.cpp store/MessInfoRead.cpp
         store/MessagesCache.cpp store/DurableFiles.cpp store/StoreLock.cpp
         store/MessageReading.cpp store/MessageLines.cpp
         text/HeaderText.cpp text/Cyrillic.cpp)
mocs=(logs/Logs.h)
includes=(retrieval core logs store text)
pkgs=(Qt6Core libpcre2-8)
fuzz_run fuzz_connector "$root/fuzz/seeds-connector" 16384
