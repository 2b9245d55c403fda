#!/usr/bin/env bash
# Builds the libFuzzer target of the reply decoding (preset "fuzz") and fuzzes it for a bounded
# time, starting from the seed corpus in fuzz/corpus, which it leaves as it is.
#   scripts/fuzz.sh [seconds]        default 60
# New inputs go to build/fuzz/corpus; a crash leaves its input in build/fuzz/artifacts and
# fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
seconds="${1:-60}"
build=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target hierarchy_reply_fuzzer

mkdir -p "$build/corpus" "$build/artifacts"
# -max_total_time bounds the run; timeout is the backstop should the fuzzer not stop on its own.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
timeout --signal=INT --kill-after=30 $((seconds + 60)) \
    "$build/bin/hierarchy_reply_fuzzer" "$build/corpus" fuzz/corpus \
    -dict=fuzz/hierarchy_reply.dict -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/" -print_final_stats=1
echo "Fuzzing the reply decoding: no failure in ${seconds} s"
