#!/bin/bash
# Measures the whole show and prints a small table: file-mode run time next
# to the bare cost of its writes, start-up time, peak memory, and the CPU
# load of live sound (show and server) through private sound servers' null
# sinks, by the bridge and by the server's OSS emulation library.
# Then live sound with every core busy, beside paplay (bench/live_under_load.sh).
#   bench/run_benchmarks.sh [BUILD_DIR] [RUNS]
# RUNS is the number of whole-run rounds (default 3; 0 skips them). BUILD_DIR defaults to build (a Release build with the benchmarks). Needs GNU
# time; the live-sound figures need the servers of tests/e2e/private-sound-server
# (pulseaudio, pipewire, ...; tools/packages-test) and libpulsedsp, and are
# left out without them.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 1
runs=${2:-3}
show="$build_dir/beertv"
floor="$build_dir/bench/io_floor"
probe="$build_dir/bench/startup_probe"
gnu_time=/usr/bin/time
for program in "$show" "$floor" "$probe" "$gnu_time" "$build_dir/libbeertv-bridge.so"; do
    [ -x "$program" ] || { echo "missing $program (build with -DBEERTV_BENCH=ON; GNU time: Debian package time)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/beertv-bench-XXXXXX")
server_pid=""
show_pid=""
cleanup() {
    [ -n "$show_pid" ] && kill "$show_pid" 2>/dev/null
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# "elapsed max_rss_kib user system" of one command, run in the scratch directory.
timed() {
    (cd "$scratch" && "$gnu_time" -f '%e %M %U %S' -o "$scratch/time.txt" "$@" > /dev/null < /dev/null)
    cat "$scratch/time.txt"
}

min_of() { sort -g | head -n 1; }
max_of() { sort -g | tail -n 1; }

echo "beertv benchmarks: $(nproc) cores, $(uname -r); build $build_dir"
echo
echo "Whole run in file mode (stdout to /dev/null) against the I/O floor, $runs rounds, alternating:"
: > "$scratch/show.txt"
: > "$scratch/floor.txt"
: > "$scratch/ratios.txt"
for round in $(seq "$runs"); do
    floor_line=$(timed "$floor" "$scratch/floor.wav")
    rm -f "$scratch/floor.wav"
    show_line=$(timed "$show" -d)
    size=$(stat -c %s "$scratch/rada.wav" 2>/dev/null || echo 0)
    rm -f "$scratch/rada.wav"
    read -r floor_wall _ floor_user floor_sys <<< "$floor_line"
    read -r show_wall _ show_user show_sys <<< "$show_line"
    echo "  round $round: floor $floor_wall s (user $floor_user, sys $floor_sys)," \
         "show $show_wall s (user $show_user, sys $show_sys), ratio" \
         "$(awk -v s="$show_wall" -v f="$floor_wall" 'BEGIN { printf "%.3f", s / f }'); rada.wav $size bytes"
    awk -v s="$show_wall" -v f="$floor_wall" 'BEGIN { printf "%.4f\n", s / f }' >> "$scratch/ratios.txt"
    echo "$floor_line" >> "$scratch/floor.txt"
    echo "$show_line" >> "$scratch/show.txt"
done
if [ "$runs" -eq 0 ]; then
    echo "  (skipped)"
    echo "n/a 0 0 0" > "$scratch/floor.txt"; echo "n/a 0 0 0" > "$scratch/show.txt"; echo "n/a" > "$scratch/ratios.txt"
fi
floor_best=$(cut -d' ' -f1 "$scratch/floor.txt" | min_of)
show_best=$(cut -d' ' -f1 "$scratch/show.txt" | min_of)
ratio=$(awk -v s="$show_best" -v f="$floor_best" 'BEGIN { printf "%.3f", s / f }')
median_ratio=$(sort -g "$scratch/ratios.txt" | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
cpu_ratio=$(paste -d' ' "$scratch/show.txt" "$scratch/floor.txt" |
    awk '{ s += $3 + $4; f += $7 + $8 } END { printf "%.3f", s / f }')
rss_kib=$(cut -d' ' -f2 "$scratch/show.txt" | max_of)
rss_mib=$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')
if [ "$runs" -eq 0 ]; then
    ratio=n/a; median_ratio=n/a; cpu_ratio=n/a; rss_mib=n/a
fi

echo
echo "Start-up, exec to first typed character (file mode, 10 runs):"
"$probe" "$show" 10 > "$scratch/startup.txt"
sed 's/^/  /' "$scratch/startup.txt"
startup_ms=$(sed -n 's/^median \([0-9.]*\) ms.*/\1/p' "$scratch/startup.txt")

# Started at a moment (--at): exec to the first picture, everything before
# it computed unseen; at 0:10, at 6:00 and at the last picture.
at_medians=()
for moment in 0:10 6:00 12:27.473561; do
    echo "Start-up with --at $moment, exec to the first picture (file mode, 10 runs):"
    "$probe" "$show" 10 "$moment" > "$scratch/startup-at.txt"
    sed 's/^/  /' "$scratch/startup-at.txt"
    at_medians+=("$(sed -n 's/^median \([0-9.]*\) ms.*/\1/p' "$scratch/startup-at.txt")")
done

# Live sound: the show on a private server's null sink, through the bridge
# and through the server's own OSS emulation library, on PulseAudio and on
# PipeWire, all in this run. Each figure is the CPU load over a window of
# steady playing, as a share of one core: the show's process (its main thread
# and its other threads) and the server's processes.
bridge="$build_dir/libbeertv-bridge.so"
emulation=$("$source_dir/tests/e2e/oss-emulation-library" || true)
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "$1" 2>/dev/null || echo 0; }
server_ticks() {
    local pid sum=0
    for pid in $(cat "$1"); do sum=$((sum + $(cpu_ticks "/proc/$pid/stat"))); done
    echo "$sum"
}
# device_load ENV_FILE SERVER_PIDS PRELOAD WARMUP WINDOW PROGRAM ARGS...
# prints "show main others server total", each in % of one core.
device_load() {
    local env_file=$1 pids_file=$2 preload=$3 warmup=$4 window=$5
    shift 5
    local unset=() set=() line
    while read -r line; do
        case $line in *=*) set+=("$line") ;; *) unset+=(-u "$line") ;; esac
    done < "$env_file"
    (cd "$scratch" && exec env "${unset[@]}" "${set[@]}" LD_PRELOAD="$preload" "$@" > /dev/null < /dev/null 2> "$scratch/device.err") &
    show_pid=$!
    sleep "$warmup"
    local t0 t1 all0 all1 main0 main1 server0 server1
    t0=$(date +%s.%N)
    all0=$(cpu_ticks "/proc/$show_pid/stat"); main0=$(cpu_ticks "/proc/$show_pid/task/$show_pid/stat")
    server0=$(server_ticks "$pids_file")
    sleep "$window"
    t1=$(date +%s.%N)
    all1=$(cpu_ticks "/proc/$show_pid/stat"); main1=$(cpu_ticks "/proc/$show_pid/task/$show_pid/stat")
    server1=$(server_ticks "$pids_file")
    if ! kill -TERM "$show_pid" 2>/dev/null; then
        wait "$show_pid"
        echo "$* ended before the measurement did: $(head -c 300 "$scratch/device.err")" >&2
        show_pid=""
        echo "n/a n/a n/a n/a n/a"
        return
    fi
    wait "$show_pid"; show_pid=""
    awk -v a0="$all0" -v a1="$all1" -v m0="$main0" -v m1="$main1" -v s0="$server0" -v s1="$server1" \
        -v t="$ticks" -v b="$t0" -v e="$t1" 'BEGIN { d = t * (e - b) / 100
        printf "%.2f %.2f %.2f %.2f %.2f", (a1 - a0) / d, (m1 - m0) / d, ((a1 - a0) - (m1 - m0)) / d,
               (s1 - s0) / d, ((a1 - a0) + (s1 - s0)) / d }'
}

declare -A live_total
live_rows=()
for kind in pulseaudio pipewire; do
    echo
    root="$scratch/$kind"
    "$source_dir/tests/e2e/private-sound-server" "$kind" "$root" > "$scratch/$kind.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 400); do [ -e "$root/environment" ] || [ -e "$root/failure" ] && break; sleep 0.1; done
    if [ ! -e "$root/environment" ]; then
        echo "Live sound on $kind: not measured ($(cat "$root/failure" 2>/dev/null || echo "the server did not start"))"
        kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=""
        continue
    fi
    echo "Live sound on a private $kind null sink, % of one core (show = main thread + others; server):"
    for path in bridge emulation; do
        library=$bridge
        [ "$path" = emulation ] && library=$emulation
        if [ -z "$library" ] || [ ! -e "$library" ]; then
            echo "  $path: not measured (no library)"
            continue
        fi
        # The intro (16.5 s) and the pre-render come first; the song's steady
        # load is measured over the 30 s after them.
        read -r song song_main song_others song_server song_total <<< \
            "$(device_load "$root/environment" "$root/server-pids" "$library" 20 30 "$show")"
        # The show's own device set-up and frame writes, nothing computed.
        read -r writes writes_main writes_others writes_server writes_total <<< \
            "$(device_load "$root/environment" "$root/server-pids" "$library" 3 30 "$floor" --dsp)"
        printf '  %-9s song:  show %5s (%5s + %5s), server %5s, total %5s\n' \
            "$path" "$song" "$song_main" "$song_others" "$song_server" "$song_total"
        printf '  %-9s floor: show %5s (%5s + %5s), server %5s, total %5s\n' \
            "" "$writes" "$writes_main" "$writes_others" "$writes_server" "$writes_total"
        live_total[$kind.$path]=$song_total
        live_total[$kind.$path.floor]=$writes_total
    done
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=""
done

unit() { if [ "$1" = n/a ]; then echo n/a; else echo "$1$2"; fi; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { if (v == "" || v == "n/a") print "-"; else print (v + 0 <= t + 0 ? "met" : "MISSED") }'; }
echo
printf '%-54s %-16s %-10s %s\n' "measure" "figure" "target" "verdict"
printf '%-54s %-16s %-10s %s\n' "whole file-mode run / I/O floor (best of $runs)" "$(unit "$ratio" "x")" "<= 1.10x" "$(verdict "$ratio" 1.10)"
printf '%-54s %-16s %-10s %s\n' "  median of the rounds' ratios" "$(unit "$median_ratio" "x")" "" ""
printf '%-54s %-16s %-10s %s\n' "  CPU time (user+sys), show / floor" "$(unit "$cpu_ratio" "x")" "" ""
printf '%-54s %-16s %-10s %s\n' "  show, best wall time" "$(unit "$show_best" " s")" "" ""
printf '%-54s %-16s %-10s %s\n' "  I/O floor, best wall time" "$(unit "$floor_best" " s")" "" ""
printf '%-54s %-16s %-10s %s\n' "start-up, exec to first typed character" "$(unit "$startup_ms" " ms")" "< 100 ms" "$(verdict "$startup_ms" 100)"
printf '%-54s %-16s %-10s %s\n' "--at 0:10, exec to the first picture" "$(unit "${at_medians[0]}" " ms")" "< 1000 ms" "$(verdict "${at_medians[0]}" 1000)"
printf '%-54s %-16s %-10s %s\n' "--at 6:00, exec to the first picture" "$(unit "${at_medians[1]}" " ms")" "< 1000 ms" "$(verdict "${at_medians[1]}" 1000)"
printf '%-54s %-16s %-10s %s\n' "--at the last picture, exec to the first picture" "$(unit "${at_medians[2]}" " ms")" "< 1000 ms" "$(verdict "${at_medians[2]}" 1000)"
printf '%-54s %-16s %-10s %s\n' "peak resident memory, whole run" "$(unit "$rss_mib" " MiB")" "<= 24 MiB" "$(verdict "$rss_mib" 24)"
for kind in pulseaudio pipewire; do
    bridge_total=${live_total[$kind.bridge]:-n/a}
    printf '%-54s %-16s %-10s %s\n' "live sound via the bridge, show+server ($kind)" "$(unit "$bridge_total" "%")" "<= 3%" "$(verdict "$bridge_total" 3)"
    printf '%-54s %-16s %-10s %s\n' "  its write floor (io_floor --dsp)" "$(unit "${live_total[$kind.bridge.floor]:-n/a}" "%")" "" ""
    printf '%-54s %-16s %-10s %s\n' "  the same via libpulsedsp" "$(unit "${live_total[$kind.emulation]:-n/a}" "%")" "" ""
    printf '%-54s %-16s %-10s %s\n' "  its write floor (io_floor --dsp)" "$(unit "${live_total[$kind.emulation.floor]:-n/a}" "%")" "" ""
done

# Live sound with every core busy, the show beside paplay of the same sound.
echo
if [ -x "$build_dir/bench/dropout_probe" ]; then
    "$source_dir/bench/live_under_load.sh" "$build_dir" 26 2
else
    echo "Live sound under load: not measured (bench/dropout_probe is built with the tests)"
fi
