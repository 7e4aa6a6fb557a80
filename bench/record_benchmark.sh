#!/bin/bash
# Measures the recorder on the whole song: cast and WAV against a file-mode
# run of the show in the same script (alternating rounds), then one run that
# makes the video and the web page, the decoded-video test on that video, and
# the size of every output.
#   bench/record_benchmark.sh [BUILD_DIR] [RUNS] [--lossless]
# BUILD_DIR defaults to build; RUNS (default 3) is the number of alternating
# rounds. With --lossless a run of its own times the lossless Matroska file.
set -u
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 1
runs=${2:-3}
extra=${3:-}
show="$build_dir/beertv"
record="$build_dir/src/recorder/beertv-record"
gnu_time=/usr/bin/time
for program in "$show" "$record" "$gnu_time"; do
    [ -x "$program" ] || { echo "missing $program (GNU time: Debian package time)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/beertv-record-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM

# "elapsed user system" of one command, run in the scratch directory.
timed() {
    (cd "$scratch" && "$gnu_time" -f '%e %U %S' -o "$scratch/time.txt" "$@" > /dev/null < /dev/null 2>"$scratch/err.txt")
    cat "$scratch/time.txt"
}

echo "beertv-record benchmarks: $(nproc) cores, $(uname -r); build $build_dir"
echo
echo "Cast + WAV against beertv -d (stdout to /dev/null), $runs rounds, alternating:"
: > "$scratch/ratios.txt"
best_show=""; best_record=""
for round in $(seq "$runs"); do
    read -r show_wall show_user show_sys <<< "$(timed "$show" -d)"
    rm -f "$scratch/rada.wav"
    rm -rf "$scratch/out"
    read -r record_wall record_user record_sys <<< "$(timed "$record" "$scratch/out")"
    ratio=$(awk -v r="$record_wall" -v s="$show_wall" 'BEGIN { printf "%.3f", r / s }')
    echo "$ratio" >> "$scratch/ratios.txt"
    echo "  round $round: beertv -d $show_wall s (user $show_user, sys $show_sys)," \
         "beertv-record $record_wall s (user $record_user, sys $record_sys), ratio $ratio"
    best_show=$(printf '%s\n%s\n' "$best_show" "$show_wall" | grep . | sort -g | head -n 1)
    best_record=$(printf '%s\n%s\n' "$best_record" "$record_wall" | grep . | sort -g | head -n 1)
done
echo "  best of each: $best_record s / $best_show s = $(awk -v r="$best_record" -v s="$best_show" 'BEGIN { printf "%.3f", r / s }')x" \
     "(goal <= 1.3x); median ratio $(sort -g "$scratch/ratios.txt" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')x"

echo
rm -rf "$scratch/out"
read -r all_wall all_user all_sys <<< "$(timed "$record" --video --web "$scratch/out")"
if [ ! -s "$scratch/out/beertv.mp4" ]; then
    echo "the video run failed:" >&2
    cat "$scratch/err.txt" >&2
    exit 1
fi
echo "beertv-record --video --web: $all_wall s (user $all_user, sys $all_sys);" \
     "$(awk -v w="$all_wall" 'BEGIN { printf "%.2f", w / 747.52 }') of the song's 747.52 s (goal <= 0.33)"
if [ "$extra" = "--lossless" ]; then
    read -r lossless_wall lossless_user lossless_sys <<< "$(timed "$record" --lossless "$scratch/lossless")"
    echo "beertv-record --lossless: $lossless_wall s (user $lossless_user, sys $lossless_sys)"
    mv "$scratch/lossless/beertv.mkv" "$scratch/out/"
fi

# The decoded-video test, on the whole song's video instead of a short one.
sync_test="$build_dir/tests/recorder/recorder_video_tests"
if [ -x "$sync_test" ]; then
    if BEERTV_CHECK_RECORDING="$scratch/out" "$sync_test" > "$scratch/sync.txt" 2>&1; then
        echo "sync test on the whole video: passed"
    else
        echo "sync test on the whole video: FAILED"
        grep -E "Failure|Expected|actual" "$scratch/sync.txt" | head -20
    fi
fi
echo
echo "Sizes:"
for file in "$scratch"/out/*; do
    printf '  %-16s %12d bytes\n' "$(basename "$file")" "$(stat -c %s "$file")"
done
