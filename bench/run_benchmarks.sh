#!/bin/bash
# Measures the whole show and prints a small table: file-mode run time next
# to the bare cost of its writes, start-up time, peak memory, and the CPU
# load of device mode through a private sound server's null sink.
#   bench/run_benchmarks.sh [BUILD_DIR] [RUNS]
# BUILD_DIR defaults to build (a Release build with the benchmarks). Needs GNU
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
for round in $(seq "$runs"); do
    floor_line=$(timed "$floor" "$scratch/floor.wav")
    rm -f "$scratch/floor.wav"
    show_line=$(timed "$show" -d)
    size=$(stat -c %s "$scratch/rada.wav" 2>/dev/null || echo 0)
    rm -f "$scratch/rada.wav"
    echo "  round $round: floor $(echo "$floor_line" | cut -d' ' -f1) s, show $(echo "$show_line" | cut -d' ' -f1) s" \
         "(user $(echo "$show_line" | cut -d' ' -f3) s, sys $(echo "$show_line" | cut -d' ' -f4) s, rada.wav $size bytes)"
    echo "$floor_line" >> "$scratch/floor.txt"
    echo "$show_line" >> "$scratch/show.txt"
done
floor_best=$(cut -d' ' -f1 "$scratch/floor.txt" | min_of)
show_best=$(cut -d' ' -f1 "$scratch/show.txt" | min_of)
ratio=$(awk -v s="$show_best" -v f="$floor_best" 'BEGIN { printf "%.3f", s / f }')
rss_kib=$(cut -d' ' -f2 "$scratch/show.txt" | max_of)
rss_mib=$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')

echo
echo "Start-up, exec to first typed character (file mode, 10 runs):"
"$probe" "$show" 10 > "$scratch/startup.txt"
sed 's/^/  /' "$scratch/startup.txt"
startup_ms=$(sed -n 's/^median \([0-9.]*\) ms.*/\1/p' "$scratch/startup.txt")

device_line="not measured (no pulseaudio/pactl/libpulsedsp.so)"
cpu_song="n/a"
cpu_whole="n/a"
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
        cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
        (cd "$scratch" && exec env LD_PRELOAD="$emulation" "$show" > /dev/null < /dev/null 2> "$scratch/device.err") &
        show_pid=$!
        start=$(date +%s.%N)
        # The intro (16.5 s) and the pre-render come first; the song's steady
        # load is measured over the 30 s after them.
        sleep 20
        mark=$(date +%s.%N); mark_ticks=$(cpu_ticks "$show_pid")
        sleep 30
        stop=$(date +%s.%N); stop_ticks=$(cpu_ticks "$show_pid")
        kill -TERM "$show_pid"; wait "$show_pid"; show_pid=""
        cpu_song=$(awk -v a="$mark_ticks" -v b="$stop_ticks" -v t="$ticks" -v s="$mark" -v e="$stop" \
            'BEGIN { printf "%.2f", 100 * (b - a) / t / (e - s) }')
        cpu_whole=$(awk -v b="$stop_ticks" -v t="$ticks" -v s="$start" -v e="$stop" \
            'BEGIN { printf "%.2f", 100 * b / t / (e - s) }')
        device_line="song ${cpu_song}% of one core (30 s from 20 s on), whole ${cpu_whole}% over the first 50 s"
        echo "  $device_line"
    else
        device_line="not measured (the sound server did not start)"
        echo "  $device_line"
    fi
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; server_pid=""
fi

verdict() { awk -v v="$1" -v t="$2" 'BEGIN { if (v == "" || v == "n/a") print "-"; else print (v + 0 <= t + 0 ? "met" : "MISSED") }'; }
echo
printf '%-44s %-16s %-10s %s\n' "measure" "figure" "target" "verdict"
printf '%-44s %-16s %-10s %s\n' "whole file-mode run / I/O floor (best of $runs)" "${ratio}x" "<= 1.10x" "$(verdict "$ratio" 1.10)"
printf '%-44s %-16s %-10s %s\n' "  show, best wall time" "${show_best} s" "" ""
printf '%-44s %-16s %-10s %s\n' "  I/O floor, best wall time" "${floor_best} s" "" ""
printf '%-44s %-16s %-10s %s\n' "start-up, exec to first typed character" "${startup_ms} ms" "< 100 ms" "$(verdict "$startup_ms" 100)"
printf '%-44s %-16s %-10s %s\n' "peak resident memory, whole run" "${rss_mib} MiB" "<= 24 MiB" "$(verdict "$rss_mib" 24)"
printf '%-44s %-16s %-10s %s\n' "device mode CPU load, song (null sink)" "${cpu_song}%" "<= 5%" "$(verdict "$cpu_song" 5)"
printf '%-44s %-16s %-10s %s\n' "device mode CPU load, first 50 s" "${cpu_whole}%" "" ""
