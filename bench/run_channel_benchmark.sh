#!/bin/bash
# The channel under load, on loopback: bench/channel_load starts
# beertv-channel and its own viewers, bounded in number and time, and prints
# what reached them. Rows: every viewer reading at 100, 1,000 and 10,000
# viewers; 10,000 with a tenth of them stalled; 1,000 viewers joining within
# one second, alone and beside 9,000 watching. Then the targets, side by side
# with their floor (bench/fanout_floor: the same bytes to the same readers
# with bare send() from independent loops), each pinned with taskset: the
# channel (or the floor) on CHANNEL_CORES_2 or CHANNEL_CORES_4, the load
# generator on LOAD_CORES.
#   bench/run_channel_benchmark.sh [BUILD_DIR] [SECONDS]
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 1
seconds=${2:-15}
load="$build_dir/bench/channel_load"
channel="$build_dir/src/channel/beertv-channel"
floor="$build_dir/bench/fanout_floor"
two_cores=${CHANNEL_CORES_2:-0-1}
four_cores=${CHANNEL_CORES_4:-0-3}
load_cores=${LOAD_CORES:-4-11}
for program in "$load" "$channel" "$floor"; do
    [ -x "$program" ] || { echo "missing $program (build with -DBEERTV_BENCH=ON)" >&2; exit 1; }
done
# 20,000 viewers and the channel's own descriptors, for this script's
# processes only (root may raise the hard limit too).
ulimit -Hn 65536 2>/dev/null
ulimit -n "$(ulimit -Hn)" 2>/dev/null
if [ "$(ulimit -n)" -lt 20200 ]; then
    echo "the descriptor limit ($(ulimit -n)) is below what 20,000 viewers need on both ends" >&2
fi

run() {
    echo "== $*"
    "$load" "$channel" "$@" --seconds "$seconds"
    echo
}
run --viewers 100
run --viewers 1000
run --viewers 10000
run --viewers 10000 --stalled-percent 10
run --viewers 0 --join-burst 1000
run --viewers 9000 --join-burst 1000

# The targets: PROGRAM CORES THREADS, then the load.
pinned() {
    local program=$1 cores=$2 threads=$3
    shift 3
    echo "== $(basename "$program") on cores $cores, $threads loops; load generator on cores $load_cores: $*"
    taskset -c "$load_cores" "$load" "$program" "$@" --seconds "$seconds" --threads "$threads" --channel-cpus "$cores"
    echo
}
for program in "$channel" "$floor"; do
    pinned "$program" "$two_cores" 2 --viewers 10000 --stalled-percent 10
done
pinned "$channel" "$two_cores" 1 --viewers 10000 --stalled-percent 10
for program in "$channel" "$floor"; do
    pinned "$program" "$two_cores" 2 --viewers 9000 --join-burst 1000
done
# 20,000, or as many as a descriptor limit that cannot be raised leaves
# room for on both ends.
crowd=$(( $(ulimit -n) - 100 ))
[ "$crowd" -gt 20000 ] && crowd=20000
for program in "$channel" "$floor"; do
    pinned "$program" "$four_cores" 4 --viewers "$crowd"
done
