#!/bin/bash
# The countdown is understood: a speech recogniser, given only the count words,
# names the count in the number places of the song as the show plays it, and
# of the voice alone.
# usage: countdown_heard_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

"$build/tools/song-stems" "$dir/mix.wav" "$dir/voice.wav" "$dir/drums.wav"
# What is heard must be the song the show writes into rada.wav: its
# patterns' pinned digests.
tail -c +45 "$dir/mix.wav" | split -b 1302528 -d -a 2 - "$dir/pattern."
(cd "$dir" && sha256sum pattern.*) | sed 's/^\([0-9a-f]*\)  pattern\.\(..\)$/\2 \1/' > "$dir/mix.sha256"
if ! grep -v '^#' "$source/tests/music/main_loop_patterns.sha256" | cmp -s - "$dir/mix.sha256"; then
    echo "song-stems' mix is not the song whose pattern digests are pinned" >&2
    exit 1
fi
rm -f "$dir"/pattern.*
"$source/tools/hear-countdown" --min-mix 90 --min-voice 97 --last-three \
    "$dir/mix.wav" "$dir/voice.wav" "$dir/drums.wav"
