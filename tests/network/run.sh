#!/usr/bin/env bash
# Runs the network lab against one build's hmi-host, or says in one line why it cannot run here
# and exits 77 (skipped). Whatever ends the lab, its namespaces and their processes are removed;
# those of a lab that was killed outright are removed by the next one (or by `run.sh --sweep`).
#
#   run.sh HMI_HOST OUT.json [netlab.py options...]
#   run.sh --sweep
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "network lab skipped: $*"
    exit 77
}

if [ "${1:-}" = "--sweep" ]; then
    [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null && "$here/netns.sh" sweep
    exit 0
fi
[ $# -ge 2 ] || { echo "usage: run.sh HMI_HOST OUT.json [options]" >&2; exit 2; }
hmi_host=$1
out=$2
shift 2

[ "$(id -u)" -eq 0 ] || skip "it needs root for network namespaces (CI runs as root)"
for tool in ip nft vde_switch wirefilter setsid; do
    command -v "$tool" >/dev/null ||
        skip "$tool is missing (scripts/install-deps.sh installs nftables, vde2 and iproute2)"
done
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3) || skip "python3 is missing"
[ -x "$hmi_host" ] || skip "no hmi-host at $hmi_host"
probe="hnl-$$-probe"
if ! ip netns add "$probe-x" 2>/dev/null; then
    skip "network namespaces cannot be made here"
fi
if ! ip netns exec "$probe-x" nft add table bridge hnl 2>/dev/null; then
    ip netns del "$probe-x"
    skip "nftables' bridge family is not available in this kernel"
fi
ip netns del "$probe-x"

cleanup() {
    "$here/netns.sh" down-owner $$ 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

"$here/netns.sh" sweep
"$python" "$here/netlab.py" --hmi-host "$hmi_host" --out "$out" --owner $$ "$@" &
lab=$!
# Waiting in the background lets a signal reach the trap at once; the lab gets it too.
trap 'kill -TERM $lab 2>/dev/null; wait $lab; exit 130' INT TERM HUP
wait $lab
