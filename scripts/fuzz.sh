#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz") and fuzzes them for a bounded time, half of it
# each: the reply decoding from the seed corpus in fuzz/corpus, the live proxy from
# fuzz/live_proxy_corpus; both seed folders are left as they are.
#   scripts/fuzz.sh [seconds]        default 240, shared by both targets (120 s each: the live
#                                    proxy's rarer thread interleavings take that long to meet)
# New inputs go to build/fuzz/corpus and build/fuzz/live_proxy_corpus; a crash leaves its input
# in build/fuzz/artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
seconds="${1:-240}"
build=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target hierarchy_reply_fuzzer live_proxy_fuzzer

reply_seconds=$((seconds / 2))
live_seconds=$((seconds - reply_seconds))

# fuzz <target> <seconds> <new inputs> <seeds> <dictionary> <longest input>
fuzz() {
    local target=$1 time=$2 found=$3 seeds=$4 dict=$5 max_len=$6
    mkdir -p "$found" "$build/artifacts"
    # -max_total_time bounds the run; timeout is the backstop should the fuzzer not stop on its
    # own.
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    timeout --signal=INT --kill-after=30 $((time + 60)) \
        "$build/bin/$target" "$found" "$seeds" \
        -dict="$dict" -max_total_time="$time" -max_len="$max_len" -timeout=10 \
        -rss_limit_mb=2048 \
        -artifact_prefix="$build/artifacts/" -print_final_stats=1
}

fuzz hierarchy_reply_fuzzer "$reply_seconds" "$build/corpus" fuzz/corpus \
    fuzz/hierarchy_reply.dict 4096
echo "Fuzzing the reply decoding: no failure in ${reply_seconds} s"
fuzz live_proxy_fuzzer "$live_seconds" "$build/live_proxy_corpus" fuzz/live_proxy_corpus \
    fuzz/live_proxy.dict 512
echo "Fuzzing the live proxy: no failure in ${live_seconds} s"
