#!/usr/bin/env bash
# Checks the formatting of every source file and runs clang-tidy over the production code.
# Needs a configured clang build tree (compile_commands.json); configures one when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
mapfile -t sources < <(git ls-files '*.h' '*.cpp' | grep -v '^fuzz/corpus/')
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}"

if [ ! -f build/clang/compile_commands.json ]; then
    cmake --preset clang >/dev/null
fi
# The generated headers and the tests' own files are left out: the checks guard the product.
mapfile -t production < <(printf '%s\n' "${sources[@]}" | grep -E '\.cpp$' |
    grep -E '^(framework|module|proxy|dispatch|requests|hierarchy|deactivation|tracing|host)/')
echo "clang-tidy: ${#production[@]} files"
jobs=$(nproc 2>/dev/null || echo 2)
# A log of this run's own: another checkout may be linting at the same time.
log="$(mktemp "${TMPDIR:-/tmp}/hmi-clang-tidy.XXXXXXXX")"
trap 'rm -f "$log"' EXIT
printf '%s\n' "${production[@]}" |
    xargs -P "$jobs" -n 4 clang-tidy -p build/clang --quiet 2>/dev/null |
    tee "$log"
if grep -qE 'warning:|error:' "$log"; then
    echo "clang-tidy found problems"
    exit 1
fi
echo "lint: clean"
