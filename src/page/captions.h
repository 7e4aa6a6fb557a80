// The countdown's captions: every number the voice says in the song, with
// the sound frames it is heard between, taken from where the song cuts the
// number words into the verse (the verse's slots and the words' spans), so
// they are exact, not heard out of the sound. They go into OUTDIR/beertv.vtt,
// the videos' subtitle streams and the page.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "common/time_grid.h"
#include "replay/asciicast.h"

// Three places a pattern, where the verse's three slots are.
inline constexpr int CAPTION_PLACES_PER_PATTERN = 3;
inline constexpr int CAPTION_COUNT = SONG_PATTERNS * CAPTION_PLACES_PER_PATTERN;

struct caption_cue {
    uint64_t start_frame = 0;  // of the recording's sound: the word's first frame
    uint64_t end_frame = 0;    // one past its last
    int32_t number = 0;
};

struct caption_track {
    std::array<caption_cue, CAPTION_COUNT> cues;
    int count = 0;  // the cues that start within the sound
};

// The cues of a recording whose song starts at song_frame and whose sound is
// sound_frames long: those that start before the sound ends, cut at its end.
// zero_word_frames is the length of the zero word's clip, which the song
// puts in whole (zero_word_clip.length once the clips are decoded).
caption_track countdown_captions(uint64_t song_frame, uint64_t sound_frames, int32_t zero_word_frames);

// "99 (ninety-nine)": the digits, then the words as the voice says them.
std::string caption_text(int32_t number);

// The track as a WebVTT file.
std::string webvtt_text(const caption_track& track);

// The song's start in a recording, from its "song" marker; 0 without one.
uint64_t song_start_frame(const cast_recording& cast);
