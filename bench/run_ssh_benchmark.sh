#!/bin/bash
# The channel over ssh under load, on loopback, bounded in viewers and time:
# VIEWERS libssh viewers (bench's ssh_crowd, four client processes) join
# during the song and read for SECONDS; the channel's CPU and memory come
# from /proc, sampled four times a second. Then the same number of telnet
# viewers with the channel's own load generator, for comparison.
#   bench/run_ssh_benchmark.sh [BUILD_DIR] [VIEWERS] [SECONDS]
# Defaults: build, 1000, 20. BUILD_DIR is a Release build with the tests and
# the benchmarks.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 1
viewers=${2:-1000}
seconds=${3:-20}
channel="$build_dir/src/channel/beertv-channel"
crowd="$build_dir/tests/ssh_crowd"
load="$build_dir/bench/channel_load"
for program in "$channel" "$crowd" "$load"; do
    [ -x "$program" ] || { echo "missing $program (build with -DBEERTV_TESTS=ON -DBEERTV_BENCH=ON)" >&2; exit 1; }
done
[ "$viewers" -ge 1 ] && [ "$viewers" -le 5000 ] || { echo "VIEWERS: 1 to 5000" >&2; exit 1; }
[ "$seconds" -ge 5 ] && [ "$seconds" -le 120 ] || { echo "SECONDS: 5 to 120" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/beertv-ssh-bench-XXXXXX")
channel_pid=""
sampler_pid=""
cleanup() {
    [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null
    [ -n "$channel_pid" ] && kill "$channel_pid" 2>/dev/null && wait "$channel_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
ulimit -n $((viewers * 2 + 256)) 2>/dev/null

now_ms() { date +%s%3N; }
# Twenty seconds into the airing: the song, for much longer than we read.
epoch=$(( $(date +%s) - 20 ))
"$channel" --listen 127.0.0.1:0 --ssh 127.0.0.1:0 --host-key "$scratch/host_key" --epoch "$epoch" \
    --max-viewers $((viewers + 100)) --per-address $((viewers + 100)) 2> "$scratch/channel.err" &
channel_pid=$!
port=""
for _ in $(seq 600); do
    port=$(sed -n 's/.*on the air over ssh at 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/channel.err")
    [ -n "$port" ] && break
    kill -0 "$channel_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$port" ] || { echo "the channel did not come on the air:" >&2; cat "$scratch/channel.err" >&2; exit 1; }

ticks_per_second=$(getconf CLK_TCK)
sample() { echo "$(now_ms) $(awk '{print $14 + $15}' /proc/$channel_pid/stat) $(awk '/^VmRSS/ {print $2}' /proc/$channel_pid/status)"; }
(while kill -0 "$channel_pid" 2>/dev/null; do sample; sleep 0.25; done) > "$scratch/samples.txt" &
sampler_pid=$!
sleep 1
start_ms=$(now_ms)
"$crowd" "$port" "$viewers" "$seconds" --workers 4 --marker $'\033[u' > "$scratch/crowd.txt"
end_ms=$(now_ms)
kill "$sampler_pid" 2>/dev/null
wait "$sampler_pid" 2>/dev/null
sampler_pid=""

total=$(grep '^total' "$scratch/crowd.txt")
read -r _ _ sessions _ failed _ bytes _ markers _ min_markers _ setup_ms _ missing <<< "$total"
setup_min=$(grep '^worker' "$scratch/crowd.txt" | awk '{print $13}' | sort -n | head -n 1)

echo "beertv-channel over ssh: $viewers viewers on loopback, $(nproc) cores, $(uname -r)"
awk -v start="$start_ms" -v setup="$setup_ms" -v setup_min="$setup_min" -v seconds="$seconds" -v end="$end_ms" \
    -v viewers="$viewers" -v sessions="$sessions" -v failed="$failed" -v bytes="$bytes" -v tps="$ticks_per_second" \
    -v min_markers="$min_markers" -v missing="$missing" '
    { t[NR] = $1; cpu[NR] = $2; rss[NR] = $3 }
    END {
        # Before the first connection, at the end of the handshakes, and the
        # reading window (all workers reading) less a second at either side.
        for (i = 1; i <= NR; i++) {
            if (t[i] <= start) base = i
            if (t[i] <= start + setup) handshakes_end = i
            if (t[i] <= start + setup + 1000) from = i
            if (t[i] <= start + setup_min + seconds * 1000 - 1000) to = i
            if (rss[i] > peak) peak = rss[i]
        }
        handshake_cpu = (cpu[handshakes_end] - cpu[base]) / tps
        span = (t[to] - t[from]) / 1000
        stream_cpu = span > 0 ? (cpu[to] - cpu[from]) / tps / span : 0
        printf "handshakes: %d viewers set up in %.2f s by 4 client processes (%.0f a second), %d failed; the channel spent %.2f ms of CPU on each\n", sessions, setup / 1000, sessions / (setup / 1000), failed, handshake_cpu * 1000 / viewers
        printf "reading (%.1f s measured): channel CPU %.1f%% of one core, %.3f ms per viewer per second\n", span, stream_cpu * 100, stream_cpu * 1000 / viewers
        printf "memory: RSS %.1f MiB before the viewers, peak %.1f MiB, %.1f KiB per viewer\n", rss[base] / 1024, peak / 1024, (peak - rss[base]) / viewers
        printf "pictures: every reading viewer got at least %d; the most any missed between its first and last: %d\n", min_markers, missing
        printf "bytes per viewer per second (whole run, joins included): %.0f\n", bytes / viewers / (seconds)
    }' "$scratch/samples.txt"
kill "$channel_pid" 2>/dev/null
wait "$channel_pid" 2>/dev/null
channel_pid=""

echo
echo "The same over telnet (bench/channel_load):"
"$load" "$channel" --viewers "$viewers" --seconds "$seconds" | sed 's/^/  /'
