#!/usr/bin/env bash
# Builds and runs every test with each preset named (default: gcc clang asan tsan). With gcc and
# asan that includes the network lab (tests/network), which needs root and is skipped without.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(gcc clang asan tsan)

jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
    echo "=== preset $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    # The network lab runs among them (presets gcc and asan, as root): its figures after.
    lab="build/$preset/network-lab"
    rm -f "$lab/results.json" "$lab/results.txt"
    ctest --preset "$preset" -j "$jobs"
    if [ -f "$lab/results.txt" ]; then
        cat "$lab/results.txt"
    fi
done
echo "All tests passed: ${presets[*]}"
