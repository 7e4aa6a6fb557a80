#!/bin/bash
# The channel under load, on loopback: bench/channel_load starts
# beertv-channel and its own viewers, bounded in number and time, and prints
# what reached them. Rows: every viewer reading at 100, 1,000 and 10,000
# viewers; 10,000 with a tenth of them stalled; 1,000 viewers joining within
# one second, alone and beside 9,000 watching.
#   bench/run_channel_benchmark.sh [BUILD_DIR] [SECONDS]
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 1
seconds=${2:-15}
load="$build_dir/bench/channel_load"
channel="$build_dir/src/channel/beertv-channel"
for program in "$load" "$channel"; do
    [ -x "$program" ] || { echo "missing $program (build with -DBEERTV_BENCH=ON)" >&2; exit 1; }
done
# 10,000 viewers and the channel's own descriptors.
ulimit -n "$(ulimit -Hn)" 2>/dev/null
if [ "$(ulimit -n)" -lt 10200 ]; then
    echo "the descriptor limit ($(ulimit -n)) is below what 10,000 viewers need on both ends" >&2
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
