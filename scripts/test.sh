#!/usr/bin/env bash
# Builds and runs every test with each preset named (default: gcc clang asan tsan).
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
    ctest --preset "$preset" -j "$jobs"
done
echo "All tests passed: ${presets[*]}"
