#!/usr/bin/env bash
# The network lab's plumbing: a plant and stations in network namespaces of their own on a Linux
# bridge that lives in a namespace of its own too, so that nothing of the lab touches the
# machine's own network, and the faults put on the plant's link.
#
#   netns.sh up RUN STATIONS         namespaces RUN-br, RUN-plant, RUN-s1 .. RUN-sSTATIONS
#   netns.sh cut RUN PORT WAY        drop the plant port's packets: both, to-stations, to-plant
#   netns.sh loss RUN PORT PERCENT   drop that share of them at random, both ways
#   netns.sh heal RUN                take every drop rule away again
#   netns.sh drops RUN               packets dropped so far by the rules
#   netns.sh delay RUN MS JITTER DIR splice a wirefilter into the plant's link (sockets in DIR)
#   netns.sh down RUN                end the processes in RUN's namespaces, delete them
#   netns.sh down-owner PID          the same for every run of owner PID
#   netns.sh sweep                   the same for every run whose owner has died
#
# RUN is "hnl-OWNERPID-SUFFIX": the owner is the process that made the run, and a run whose owner
# is gone is left over from a lab that was killed, which any later lab sweeps away.
#
# Addresses (one /16 on the bridge, seen only inside these namespaces): the plant 10.77.0.1,
# station i 10.77.(i / 250 + 1).(i % 250 + 1). Every host has a fixed MAC address and a static
# ARP entry for each peer it talks to, so that hundreds of stations start without an ARP storm
# and a cut loses no neighbour.
set -euo pipefail

readonly PREFIX=hnl

die() {
    echo "netns.sh: $*" >&2
    exit 1
}

station_ip() {
    local i=$1
    echo "10.77.$((i / 250 + 1)).$((i % 250 + 1))"
}

station_mac() {
    local i=$1
    printf '02:77:00:01:%02x:%02x' $((i / 256)) $((i % 256))
}

readonly PLANT_IP=10.77.0.1
readonly PLANT_MAC=02:77:00:00:00:01

check_run() {
    [[ "$1" =~ ^${PREFIX}-[0-9]+-[0-9a-z]+$ ]] || die "not a run name: $1"
}

cmd_up() {
    local run=$1 stations=$2
    check_run "$run"
    [[ "$stations" =~ ^[0-9]+$ ]] || die "not a count: $stations"
    local br="$run-br" plant="$run-plant" i
    ip netns add "$br"
    ip netns add "$plant"
    for ((i = 1; i <= stations; i++)); do
        ip netns add "$run-s$i"
    done
    # One batch per namespace: hundreds of stations come up in a second or two.
    {
        echo "link set lo up"
        echo "link add br0 type bridge"
        echo "link set br0 up"
        echo "link add vp address 02:77:00:00:00:02 type veth peer name eth0 address $PLANT_MAC netns $plant"
        echo "link set vp master br0 up"
        for ((i = 1; i <= stations; i++)); do
            echo "link add vs$i type veth peer name eth0 address $(station_mac "$i") netns $run-s$i"
            echo "link set vs$i master br0 up"
        done
    } | ip -n "$br" -batch -
    {
        echo "link set lo up"
        echo "addr add $PLANT_IP/16 dev eth0"
        echo "link set eth0 up"
        for ((i = 1; i <= stations; i++)); do
            echo "neigh replace $(station_ip "$i") lladdr $(station_mac "$i") dev eth0 nud permanent"
        done
    } | ip -n "$plant" -batch -
    for ((i = 1; i <= stations; i++)); do
        printf '%s\n' "link set lo up" "addr add $(station_ip "$i")/16 dev eth0" "link set eth0 up" \
            "neigh replace $PLANT_IP lladdr $PLANT_MAC dev eth0 nud permanent" |
            ip -n "$run-s$i" -batch -
    done
    # The drop rules go into this table's chain; it accepts everything until then.
    ip netns exec "$br" nft -f - <<EOF
table bridge $PREFIX {
    chain forward {
        type filter hook forward priority 0; policy accept;
    }
}
EOF
}

cmd_cut() {
    local run=$1 port=$2 way=$3 rules=()
    check_run "$run"
    [[ "$port" =~ ^[0-9]+$ ]] || die "not a port: $port"
    case "$way" in
        both) rules=("ip daddr $PLANT_IP tcp dport $port counter drop"
                     "ip saddr $PLANT_IP tcp sport $port counter drop") ;;
        to-stations) rules=("ip saddr $PLANT_IP tcp sport $port counter drop") ;;
        to-plant) rules=("ip daddr $PLANT_IP tcp dport $port counter drop") ;;
        *) die "not a way: $way (both, to-stations, to-plant)" ;;
    esac
    local rule
    for rule in "${rules[@]}"; do
        echo "add rule bridge $PREFIX forward $rule"
    done | ip netns exec "$run-br" nft -f -
}

cmd_loss() {
    local run=$1 port=$2 percent=$3
    check_run "$run"
    [[ "$port" =~ ^[0-9]+$ && "$percent" =~ ^[0-9]+$ ]] || die "not a port and percentage"
    ip netns exec "$run-br" nft -f - <<EOF
add rule bridge $PREFIX forward ip daddr $PLANT_IP tcp dport $port numgen random mod 100 < $percent counter drop
add rule bridge $PREFIX forward ip saddr $PLANT_IP tcp sport $port numgen random mod 100 < $percent counter drop
EOF
}

cmd_heal() {
    check_run "$1"
    ip netns exec "$1-br" nft flush chain bridge "$PREFIX" forward
}

cmd_drops() {
    check_run "$1"
    ip netns exec "$1-br" nft list chain bridge "$PREFIX" forward |
        awk '{ for (i = 1; i < NF; i++) if ($i == "packets") n += $(i + 1) } END { print n + 0 }'
}

wait_link() {
    local ns=$1 link=$2 tries
    for ((tries = 0; tries < 100; tries++)); do
        ip -n "$ns" link show "$link" >/dev/null 2>&1 && return 0
        sleep 0.05
    done
    die "$link did not appear in $ns"
}

# The plant's veth moves to a bridge of its own with tap A of a hub; a wirefilter carries the
# hub's frames to tap B on the lab's bridge, delaying each frame both ways.
cmd_delay() {
    local run=$1 ms=$2 jitter=$3 dir=$4
    check_run "$run"
    [[ "$ms" =~ ^[0-9]+$ && "$jitter" =~ ^[0-9]+$ ]] || die "not a delay: $ms+$jitter"
    [ -d "$dir" ] || die "no folder $dir"
    local br="$run-br"
    printf '%s\n' "link add bd0 type bridge" "link set bd0 up" "link set vp nomaster" \
        "link set vp master bd0 up" | ip -n "$br" -batch -
    ip netns exec "$br" vde_switch --daemon --hub --tap tpa --sock "$dir/hub" \
        --pidfile "$dir/hub.pid" </dev/null >"$dir/hub.log" 2>&1
    wait_link "$br" tpa
    ip -n "$br" link set tpa master bd0 up
    # Its standard input must stay open, and it must not go through dpipe, which damages frames.
    ip netns exec "$br" setsid -f sh -c \
        "sleep infinity | exec wirefilter -v '$dir/hub:tap://tpb' -d '$ms+$jitter'" \
        </dev/null >"$dir/wirefilter.log" 2>&1
    wait_link "$br" tpb
    ip -n "$br" link set tpb master br0 up
}

run_namespaces() {
    ip netns list | awk '{ print $1 }' | grep -E "^$1-" || true
}

cmd_down() {
    local run=$1 ns pid
    check_run "$run"
    local namespaces
    namespaces=$(run_namespaces "$run")
    # Every process in these namespaces is one the lab started: its hosts, hub and wirefilter.
    for ns in $namespaces; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do
            kill -KILL "$pid" 2>/dev/null || true
        done
    done
    for ns in $namespaces; do
        ip netns del "$ns" 2>/dev/null || true
    done
}

runs_of() {
    ip netns list | awk '{ print $1 }' | sed -nE "s/^(${PREFIX}-$1-[0-9a-z]+)-.*/\1/p" | sort -u
}

cmd_down_owner() {
    [[ "$1" =~ ^[0-9]+$ ]] || die "not a process id: $1"
    local run
    for run in $(runs_of "$1"); do
        cmd_down "$run"
    done
}

cmd_sweep() {
    local run owner
    for run in $(runs_of '[0-9]+'); do
        owner=${run#"$PREFIX"-}
        owner=${owner%%-*}
        if ! kill -0 "$owner" 2>/dev/null; then
            echo "netns.sh: removing $run, left over by process $owner" >&2
            cmd_down "$run"
        fi
    done
}

[ $# -ge 1 ] || die "usage: netns.sh up|cut|loss|heal|drops|delay|down|down-owner|sweep ..."
command=$1
shift
case "$command" in
    up) [ $# -eq 2 ] || die "usage: up RUN STATIONS"; cmd_up "$@" ;;
    cut) [ $# -eq 3 ] || die "usage: cut RUN PORT WAY"; cmd_cut "$@" ;;
    loss) [ $# -eq 3 ] || die "usage: loss RUN PORT PERCENT"; cmd_loss "$@" ;;
    heal) [ $# -eq 1 ] || die "usage: heal RUN"; cmd_heal "$@" ;;
    drops) [ $# -eq 1 ] || die "usage: drops RUN"; cmd_drops "$@" ;;
    delay) [ $# -eq 4 ] || die "usage: delay RUN MS JITTER DIR"; cmd_delay "$@" ;;
    down) [ $# -eq 1 ] || die "usage: down RUN"; cmd_down "$@" ;;
    down-owner) [ $# -eq 1 ] || die "usage: down-owner PID"; cmd_down_owner "$@" ;;
    sweep) [ $# -eq 0 ] || die "usage: sweep"; cmd_sweep ;;
    *) die "unknown command $command" ;;
esac
