#!/bin/bash
# Measures the whole show and prints a small table: file-mode run time next
# to the bare cost of its writes, start-up time, peak memory, and the CPU
# load of device mode through a private sound server's null sink.
#   bench/run_benchmarks.sh [BUILD_DIR] [RUNS]
# RUNS is the number of whole-run rounds (default 3; 0 skips them). BUILD_DIR defaults to build (a Release build with the benchmarks). Needs GNU
# time; the device figure needs pulseaudio and pulseaudio-utils and is left
# out without them.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 1
runs=${2:-3}
show="$build_dir/beertv"
floor="$build_dir/bench/io_floor"
probe="$build_dir/bench/startup_probe"
gnu_time=/usr/bin/time
for program in "$show" "$floor" "$probe" "$gnu_time"; do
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

device_line="not measured (no pulseaudio/pactl/libpulsedsp.so)"
cpu_song="n/a"
cpu_floor="n/a"
emulation=""
for candidate in /usr/lib/*/pulseaudio/libpulsedsp.so /usr/lib/pulseaudio/libpulsedsp.so /usr/lib64/pulseaudio/libpulsedsp.so; do
    [ -e "$candidate" ] && { emulation=$candidate; break; }
done
if command -v pulseaudio > /dev/null && command -v pactl > /dev/null && [ -n "$emulation" ]; then
    echo
    echo "Device mode through a private sound server's null sink (libpulsedsp preloaded):"
    # A server of our own: private runtime and home, no autospawn, no session bus.
    mkdir -p "$scratch/pulse/runtime" "$scratch/pulse/home"
    chmod 700 "$scratch/pulse/runtime"
    echo "autospawn = no" > "$scratch/pulse/client.conf"
    export HOME="$scratch/pulse/home" XDG_RUNTIME_DIR="$scratch/pulse/runtime" \
        XDG_CONFIG_HOME="$scratch/pulse/home/.config" PULSE_RUNTIME_PATH="$scratch/pulse/runtime/pulse" \
        PULSE_STATE_PATH="$scratch/pulse/home/state" PULSE_CLIENTCONFIG="$scratch/pulse/client.conf" \
        PULSE_SERVER="unix:$scratch/pulse/runtime/pulse/native" PULSE_SINK=beertv_bench
    unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
    pulseaudio --daemonize=no --system=false -n \
        --load="module-null-sink sink_name=beertv_bench rate=44100 channels=2 format=s16le" \
        --load=module-native-protocol-unix --exit-idle-time=-1 --disallow-exit \
        --realtime=no --high-priority=no 2> "$scratch/pulse/server.log" &
    server_pid=$!
    for _ in $(seq 100); do pactl info > /dev/null 2>&1 && break; sleep 0.1; done
    if pactl info > /dev/null 2>&1; then
        ticks=$(getconf CLK_TCK)
        # Prints "whole% main% other%": the process's CPU load over `window`
        # seconds after `warmup`, and how it splits between the main thread
        # and the others (the emulation library's).
        device_load() {
            local warmup=$1 window=$2
            shift 2
            (cd "$scratch" && exec env LD_PRELOAD="$emulation" "$@" > /dev/null < /dev/null 2> "$scratch/device.err") &
            show_pid=$!
            sleep "$warmup"
            local t0 t1 all0 all1 main0 main1
            t0=$(date +%s.%N)
            all0=$(awk '{ print $14 + $15 }' "/proc/$show_pid/stat")
            main0=$(awk '{ print $14 + $15 }' "/proc/$show_pid/task/$show_pid/stat")
            sleep "$window"
            t1=$(date +%s.%N)
            all1=$(awk '{ print $14 + $15 }' "/proc/$show_pid/stat")
            main1=$(awk '{ print $14 + $15 }' "/proc/$show_pid/task/$show_pid/stat")
            kill -TERM "$show_pid"; wait "$show_pid"; show_pid=""
            awk -v a0="$all0" -v a1="$all1" -v m0="$main0" -v m1="$main1" -v t="$ticks" -v s="$t0" -v e="$t1" \
                'BEGIN { d = t * (e - s); printf "%.2f %.2f %.2f", 100 * (a1 - a0) / d, 100 * (m1 - m0) / d, 100 * ((a1 - a0) - (m1 - m0)) / d }'
        }
        # The intro (16.5 s) and the pre-render come first; the song's steady
        # load is measured over the 30 s after them.
        read -r cpu_song cpu_song_main cpu_song_other <<< "$(device_load 20 30 "$show")"
        device_line="show's song: ${cpu_song}% of one core (main thread ${cpu_song_main}%, emulation thread ${cpu_song_other}%)"
        echo "  $device_line"
        # The same frame writes with nothing computed, for comparison.
        read -r cpu_floor cpu_floor_main cpu_floor_other <<< "$(device_load 3 30 "$floor" --dsp)"
        echo "  the writes alone (io_floor --dsp): ${cpu_floor}% (main thread ${cpu_floor_main}%, emulation thread ${cpu_floor_other}%)"
    else
        device_line="not measured (the sound server did not start)"
        echo "  $device_line"
    fi
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=""
fi

unit() { if [ "$1" = n/a ]; then echo n/a; else echo "$1$2"; fi; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { if (v == "" || v == "n/a") print "-"; else print (v + 0 <= t + 0 ? "met" : "MISSED") }'; }
echo
printf '%-44s %-16s %-10s %s\n' "measure" "figure" "target" "verdict"
printf '%-44s %-16s %-10s %s\n' "whole file-mode run / I/O floor (best of $runs)" "$(unit "$ratio" "x")" "<= 1.10x" "$(verdict "$ratio" 1.10)"
printf '%-44s %-16s %-10s %s\n' "  median of the rounds' ratios" "$(unit "$median_ratio" "x")" "" ""
printf '%-44s %-16s %-10s %s\n' "  CPU time (user+sys), show / floor" "$(unit "$cpu_ratio" "x")" "" ""
printf '%-44s %-16s %-10s %s\n' "  show, best wall time" "$(unit "$show_best" " s")" "" ""
printf '%-44s %-16s %-10s %s\n' "  I/O floor, best wall time" "$(unit "$floor_best" " s")" "" ""
printf '%-44s %-16s %-10s %s\n' "start-up, exec to first typed character" "$(unit "$startup_ms" " ms")" "< 100 ms" "$(verdict "$startup_ms" 100)"
printf '%-44s %-16s %-10s %s\n' "peak resident memory, whole run" "$(unit "$rss_mib" " MiB")" "<= 24 MiB" "$(verdict "$rss_mib" 24)"
printf '%-44s %-16s %-10s %s\n' "device mode CPU load, song (null sink)" "$(unit "$cpu_song" "%")" "<= 5%" "$(verdict "$cpu_song" 5)"
printf '%-44s %-16s %-10s %s\n' "  the same writes alone, no computing" "$(unit "$cpu_floor" "%")" "" ""
