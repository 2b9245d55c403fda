#!/usr/bin/env bash
# The main job: installs what a fresh machine lacks, builds the module and hmi-host (preset gcc)
# and prints the hierarchies of the built-in demo plant. Extra arguments go to the demo command
# (for example --json).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake --preset gcc >/dev/null
cmake --build --preset gcc -j "$jobs" --target hmi_host
build/gcc/bin/hmi-host demo "$@"
