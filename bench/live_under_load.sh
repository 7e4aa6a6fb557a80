#!/bin/bash
# Live sound with every core busy: the show through its bridge beside paplay
# of the same sound, through the same private sound server (PulseAudio, then
# PipeWire), under the same load (a spinning process per core), in one run.
# Both recordings of the server's null sink are measured against the show's
# own sound from file mode by bench/dropout_probe: gaps (silence put in,
# the rest late) and lost windows.
#   bench/live_under_load.sh [BUILD_DIR] [SECONDS] [ROUNDS]
# SECONDS of sound per recording (default 26: the 16.5 s intro and the
# song's start), ROUNDS per server (default 2).
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 1
seconds=${2:-26}
rounds=${3:-2}
show="$build_dir/beertv"
bridge="$build_dir/libbeertv-bridge.so"
probe="$build_dir/bench/dropout_probe"
for needed in "$show" "$bridge" "$probe"; do
    [ -e "$needed" ] || { echo "missing $needed (a build with the tests and benchmarks)" >&2; exit 1; }
done
for program in parec paplay; do
    command -v "$program" > /dev/null || { echo "$program is needed (Debian: pulseaudio-utils)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/beertv-load-XXXXXX")
server_pid=""
spinners=()
children=()
stop_spinners() {
    local pid
    for pid in "${spinners[@]}"; do kill "$pid" 2> /dev/null; done
    for pid in "${spinners[@]}"; do wait "$pid" 2> /dev/null; done
    spinners=()
}
cleanup() {
    local pid
    stop_spinners
    for pid in "${children[@]}"; do kill "$pid" 2> /dev/null; done
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2> /dev/null
        wait "$server_pid" 2> /dev/null
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The piece: the first SECONDS of the show's sound, from file mode.
frames=$((seconds * 44100))
mkdir -p "$scratch/reference"
(cd "$scratch/reference" && exec "$show" -d > /dev/null < /dev/null) &
reference_pid=$!
for _ in $(seq 600); do
    size=$(stat -c %s "$scratch/reference/rada.wav" 2> /dev/null || echo 0)
    [ "$size" -ge $((44 + 4 * frames)) ] && break
    sleep 0.1
done
kill "$reference_pid" 2> /dev/null
wait "$reference_pid" 2> /dev/null
tail -c +45 "$scratch/reference/rada.wav" | head -c $((4 * frames)) > "$scratch/piece.raw"

# run_client ENV_FILE OUTPUT_RAW SECONDS PROGRAM ARGS...: the program as a
# client of the server while the sink's monitor is recorded.
run_client() {
    local env_file=$1 raw=$2 length=$3
    shift 3
    local unset=() set=() line
    while read -r line; do
        case $line in *=*) set+=("$line") ;; *) unset+=(-u "$line") ;; esac
    done < "$env_file"
    env "${unset[@]}" "${set[@]}" parec --device=beertv_null.monitor --format=s16le --rate=44100 \
        --channels=2 --raw --latency-msec=20 > "$raw" 2> "$raw.log" &
    local recorder=$!
    children+=("$recorder")
    sleep 1
    (cd "$scratch" && exec env "${unset[@]}" "${set[@]}" "$@" > /dev/null < /dev/null 2> "$raw.client.log") &
    local client=$!
    children+=("$client")
    local waited=0
    while kill -0 "$client" 2> /dev/null && [ "$waited" -lt $((length * 10)) ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -TERM "$client" 2> /dev/null
    wait "$client" 2> /dev/null
    sleep 0.5
    kill -TERM "$recorder" 2> /dev/null
    wait "$recorder" 2> /dev/null
}

echo "Live sound under load: $(nproc) spinning processes, $seconds s of sound per recording, $rounds rounds"
declare -A totals
for kind in pulseaudio pipewire; do
    root="$scratch/$kind"
    "$source_dir/tests/e2e/private-sound-server" "$kind" "$root" > "$scratch/$kind.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 400); do [ -e "$root/environment" ] || [ -e "$root/failure" ] && break; sleep 0.1; done
    if [ ! -e "$root/environment" ]; then
        echo "  $kind: not measured ($(cat "$root/failure" 2> /dev/null || echo "the server did not start"))"
        kill "$server_pid" 2> /dev/null; wait "$server_pid" 2> /dev/null; server_pid=""
        continue
    fi
    for round in $(seq "$rounds"); do
        for _ in $(seq "$(nproc)"); do
            timeout $((3 * seconds + 30)) sh -c 'while :; do :; done' &
            spinners+=($!)
        done
        sleep 2
        load=$(cut -d' ' -f1 /proc/loadavg)
        # The show runs its intro and the song's start; paplay plays the same
        # sound and then its own buffer (about 2 s) out.
        run_client "$root/environment" "$scratch/show.raw" "$seconds" env LD_PRELOAD="$bridge" "$show"
        run_client "$root/environment" "$scratch/paplay.raw" $((seconds + 4)) \
            paplay --raw --format=s16le --rate=44100 --channels=2 "$scratch/piece.raw"
        load_after=$(cut -d' ' -f1 /proc/loadavg)
        stop_spinners
        for client in show paplay; do
            read -r _ windows _ gaps _ inserted _ skipped _ lost <<< "$("$probe" "$scratch/piece.raw" "$scratch/$client.raw" 2> "$scratch/$client.gaps")"
            printf '  %-10s round %d, load %s-%s: %-6s %4s windows, %3s gaps (%6s s silence put in, %6s s skipped), %3s lost\n' \
                "$kind" "$round" "$load" "$load_after" "$client" "${windows:-?}" "${gaps:-?}" "${inserted:-?}" \
                "${skipped:-?}" "${lost:-?}"
            [ -s "$scratch/$client.gaps" ] && head -n 5 "$scratch/$client.gaps" | sed 's/^/      /'
            totals[$kind.$client.gaps]=$(( ${totals[$kind.$client.gaps]:-0} + ${gaps:-0} ))
            totals[$kind.$client.lost]=$(( ${totals[$kind.$client.lost]:-0} + ${lost:-0} ))
        done
    done
    kill "$server_pid" 2> /dev/null; wait "$server_pid" 2> /dev/null; server_pid=""
done
echo
printf '%-44s %-22s %-22s %s\n' "gaps (lost windows) in $rounds rounds" "show via the bridge" "paplay" "verdict"
for kind in pulseaudio pipewire; do
    [ -n "${totals[$kind.show.gaps]:-}" ] || continue
    show_gaps=${totals[$kind.show.gaps]}
    paplay_gaps=${totals[$kind.paplay.gaps]}
    verdict=$([ "$show_gaps" -le "$paplay_gaps" ] && echo met || echo MISSED)
    printf '%-44s %-22s %-22s %s\n' "  $kind, every core busy" "$show_gaps (${totals[$kind.show.lost]})" \
        "$paplay_gaps (${totals[$kind.paplay.lost]})" "$verdict"
done
