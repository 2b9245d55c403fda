#!/usr/bin/env bash
# Builds the Windows x64 DLLs and programs with MinGW-w64 (preset mingw, tree build/mingw), checks
# what they export and import, and runs every test program under Wine, hmi-host's end-to-end tests
# among them. Fails on any failure.
#
# Wine gets a fresh prefix in a temporary folder and one persistent, warmed server for the whole
# run: without it every test program waits for Wine's background services, and those services
# keep CTest's output pipes open so that CTest can hang. Variables:
#   HMI_WINDOWS_BUILD_DIR     build tree (default build/mingw)
#   HMI_WINDOWS_JOBS          parallel build and test jobs (default: number of processors)
#   HMI_WINDOWS_TEST_TIMEOUT  seconds per test (default 300)
#   HMI_WINDOWS_RUN_TIMEOUT   seconds for the whole CTest run (default 2400)
#   HMI_WINDOWS_KEEP_PREFIX   1: keep the Wine prefix after the run, for a look at it
set -euo pipefail
cd "$(dirname "$0")/.."

readonly triple=x86_64-w64-mingw32
readonly build_dir="${HMI_WINDOWS_BUILD_DIR:-build/mingw}"
readonly module_dll=TamHierarchyProxy.dll
readonly module_exports=(CanUnloadAssembly Create)
# -static leaves the system's own DLLs as the only imports besides those the build makes.
readonly system_imports=(kernel32.dll msvcrt.dll)

jobs="${HMI_WINDOWS_JOBS:-$(nproc 2>/dev/null || echo 2)}"
test_timeout="${HMI_WINDOWS_TEST_TIMEOUT:-300}"
run_timeout="${HMI_WINDOWS_RUN_TIMEOUT:-2400}"

# Debian 12: the wine command comes with wine, the 64-bit loader with wine64; objdump with the
# cross binutils.
bash scripts/install-deps.sh wine wine64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

started=$SECONDS

# A missing DLL is named on standard error instead of a silent exit code; no prompts for the
# .NET and HTML runtimes that nothing here needs.
export WINEDEBUG=-all,err+module
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/hmi-wine.XXXXXXXX")"
export WINEPREFIX
wine_log="$WINEPREFIX.log"

stop_wine() {
    local status=$?
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    if [ "${HMI_WINDOWS_KEEP_PREFIX:-0}" = 1 ]; then
        echo "Wine prefix kept in $WINEPREFIX (log $wine_log)"
    else
        rm -rf "$WINEPREFIX" "$wine_log"
    fi
    exit "$status"
}
trap stop_wine EXIT
trap 'exit 130' INT TERM

# Now and then (a few starts in ten thousand here) Wine 8 fails to start a program, exit
# status 1 and "failed to map the shared user data" under WINEDEBUG=err+all, when address space
# randomisation has put something where Windows' shared user data page must go. Without the
# randomisation that does not happen; every process that CTest starts inherits that setting.
fixed_layout=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    fixed_layout=(setarch "$(uname -m)" -R)
fi

echo "=== Wine prefix $WINEPREFIX ==="
# The services started here outlive the command; their output goes to a file so that they hold
# none of our pipes.
{
    "${fixed_layout[@]}" wineboot -i
    wineserver -w
    "${fixed_layout[@]}" wineserver -p
    "${fixed_layout[@]}" wine wineboot
} </dev/null >"$wine_log" 2>&1 || {
    cat "$wine_log" >&2
    echo "Wine did not start" >&2
    exit 1
}

echo "=== preset mingw ==="
cmake --preset mingw -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "$jobs"

objdump="$triple-objdump"

# Names in the export table of a DLL, one a line.
dll_exports() {
    "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p'
}

# Names of the DLLs a binary imports, lower case, one a line.
binary_imports() {
    "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr '[:upper:]' '[:lower:]'
}

failed=0

echo "=== export table of $module_dll ==="
# The one the build made; an install test leaves copies elsewhere in the tree.
module_path="$build_dir/bin/$module_dll"
if [ ! -f "$module_path" ]; then
    echo "FAILED: $module_dll was not built" >&2
    failed=1
else
    expected="$(printf '%s\n' "${module_exports[@]}" | LC_ALL=C sort)"
    actual="$(dll_exports "$module_path" | LC_ALL=C sort)"
    if [ "$actual" = "$expected" ]; then
        echo "OK: $module_path exports exactly: $(paste -sd" " <<<"$actual")"
    else
        echo "FAILED: $module_path must export exactly: $(paste -sd" " <<<"$expected")" >&2
        echo "It exports:" >&2
        printf '%s\n' "$actual" | sed 's/^/    /' >&2
        failed=1
    fi
fi

echo "=== imports of the built binaries ==="
mapfile -t binaries < <(find "$build_dir/bin" -maxdepth 1 -type f \( -name '*.dll' -o -name '*.exe' \) |
                        LC_ALL=C sort)
if [ ${#binaries[@]} -eq 0 ]; then
    echo "FAILED: no DLL or program in $build_dir/bin" >&2
    exit 1
fi
imports_ok=1
allowed=" ${system_imports[*]} "
for binary in "${binaries[@]}"; do
    allowed+="$(basename "$binary" | tr '[:upper:]' '[:lower:]') "
done
for binary in "${binaries[@]}"; do
    while read -r dll; do
        if [[ "$allowed" != *" $dll "* ]]; then
            echo "FAILED: $binary imports $dll (only ${system_imports[*]} and our own DLLs)" >&2
            imports_ok=0
            failed=1
        fi
    done < <(binary_imports "$binary")
done
if [ "$imports_ok" -eq 1 ]; then
    echo "OK: ${#binaries[@]} binaries import only ${system_imports[*]} and our own DLLs"
fi

echo "=== tests under Wine ==="
tests_started=$SECONDS
# CTest's own guard stops a hanging test; the outer one stops a hanging CTest.
timeout --kill-after=30 "$run_timeout" "${fixed_layout[@]}" \
    ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" \
          --timeout "$test_timeout" </dev/null || failed=1

if [ "$failed" -ne 0 ]; then
    echo "Windows build FAILED (after $((SECONDS - started)) s)" >&2
    exit 1
fi
echo "Windows build passed: DLLs built and checked, every test passed under Wine" \
     "($((SECONDS - started)) s, the tests $((SECONDS - tests_started)) s)"
