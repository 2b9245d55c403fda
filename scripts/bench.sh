#!/usr/bin/env bash
# Builds the benchmarks (preset "bench") and runs every one of them, then prints the table of
# ratios. Full figures of each program land in build/bench/results/<program>.txt.
#
#   scripts/bench.sh            the measurement (a few minutes)
#   scripts/bench.sh --smoke    CI: builds them and runs each once with one iteration
#   scripts/bench.sh [--smoke] -- <flags>   passes Google Benchmark flags to every program
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=()
extra=()
while [ $# -gt 0 ]; do
    case "$1" in
        --smoke) smoke=(--smoke) ;;
        --) shift; extra=("$@"); break ;;
        *) echo "usage: $0 [--smoke] [-- <benchmark flags>]" >&2; exit 2 ;;
    esac
    shift
done

bash scripts/install-deps.sh libprotobuf-dev protobuf-compiler libgrpc++-dev protobuf-compiler-grpc

jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"

build=build/bench
results="$build/results"
mkdir -p "$results"
ratios="$results/ratios.txt"
{
    echo "Benchmark ratios, $(date -u '+%Y-%m-%d %H:%M UTC')${smoke:+ (smoke run: one iteration, not figures)}"
    echo "Machine: $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(free -g 2>/dev/null | awk '/^Mem:/ {print $2 " GB"}'), load $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)"
    echo
} >"$ratios"

failed=0
while read -r program; do
    [ -n "$program" ] || continue
    echo "=== $program"
    if ! "$build/bin/$program" "${smoke[@]}" --ratios="$ratios" "${extra[@]}" \
        >"$results/$program.txt" 2>&1; then
        echo "$program failed; its output:" >&2
        cat "$results/$program.txt" >&2
        failed=1
    elif grep -q "ERROR OCCURRED" "$results/$program.txt"; then
        echo "$program reported an error:" >&2
        grep "ERROR OCCURRED" "$results/$program.txt" >&2
        failed=1
    fi
done <"$build/benchmarks.txt"

echo
cat "$ratios"
exit "$failed"
