/*
 * Works out caption times by arithmetic from the slots and word spans that the song cuts with. One
 * pass over the patterns makes the cues in sound frames; they become clock time only when the
 * WebVTT text is written. The length of a spoken number follows the same case split as fill_slot,
 * so a change to how the song places its words has to be made in both.
 */
#include "page/captions.h"

#include <algorithm>
#include <cstdio>

#include "assets/word_spans.h"
#include "music/song.h"
#include "replay/show_capture.h"

namespace {

constexpr const char* UNIT_NAMES[10] = {"zero", "one", "two", "three", "four",
                                        "five", "six", "seven", "eight", "nine"};
constexpr const char* TEEN_NAMES[10] = {"ten", "eleven", "twelve", "thirteen", "fourteen",
                                        "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Indexed by the tens digit; the first two entries only keep the index aligned, as caption_text
// handles numbers below 20 before it looks here.
constexpr const char* TEN_NAMES[10] = {"", "ten", "twenty", "thirty", "forty",
                                       "fifty", "sixty", "seventy", "eighty", "ninety"};

// The frames of a slot that the number's words fill, from the slot's start,
// as the song cuts them in: a word is its span's length and one sample more,
// a two-word number's unit word starts half-way, and nothing passes the
// slot's end. The zero clip goes in whole.
int32_t spoken_length(const word_span& slot, int32_t number, int32_t zero_word_frames) {
    // Zero matches none of the cases below and keeps the clip's length. Of the others, 42 lasts
    // half the slot plus UNIT_WORDS[1] and one sample, 40 takes TEN_WORDS[3], 11 takes
    // TEEN_WORDS[0], and 10 counts as a ten, TEN_WORDS[0].
    int32_t length = zero_word_frames;
    if (number >= 20 && number % 10 != 0) length = slot.length / 2 + UNIT_WORDS[number % 10 - 1].length + 1;
    else if (number >= 10 && number % 10 == 0) length = TEN_WORDS[number / 10 - 1].length + 1;
    else if (number > 10) length = TEEN_WORDS[number - 11].length + 1;
    else if (number > 0) length = UNIT_WORDS[number - 1].length + 1;
    return std::min(length, slot.length);
}

// hh:mm:ss.mmm of a sound frame, rounded to the millisecond.
std::string vtt_time(uint64_t frame) {
    // Adding half the rate before the division rounds: at 44100, frame 70 is 1.59 ms and gives
    // 92050 / 44100 = 2.
    const uint64_t ms = (frame * 1000 + SAMPLE_RATE / 2) / SAMPLE_RATE;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu.%03llu", (unsigned long long)(ms / 3600000),
                  (unsigned long long)(ms / 60000 % 60), (unsigned long long)(ms / 1000 % 60),
                  (unsigned long long)(ms % 1000));
    return text;
}

}  // namespace

caption_track countdown_captions(uint64_t song_frame, uint64_t sound_frames, int32_t zero_word_frames) {
    caption_track track;
    for (int pattern = 0; pattern < SONG_PATTERNS; ++pattern) {
        // Each pattern says its count twice, then the count one lower.
        const int32_t count = SONG_START_COUNT - pattern;
        // The first pattern gives 99, 99, 98, matching what advance_song puts into slots 0, 1 and
        // 2.
        const int32_t numbers[CAPTION_PLACES_PER_PATTERN] = {count, count, count - 1};
        const uint64_t pattern_frame = song_frame + uint64_t(pattern) * PATTERN_SAMPLES;
        for (int place = 0; place < CAPTION_PLACES_PER_PATTERN; ++place) {
            const word_span& slot = VERSE_SLOTS[place];
            caption_cue cue;
            cue.start_frame = pattern_frame + uint64_t(slot.start);
            cue.end_frame = std::min(cue.start_frame + uint64_t(spoken_length(slot, numbers[place], zero_word_frames)), sound_frames);
            cue.number = numbers[place];
            // The first cue that starts at or past the end finishes the track, before it is stored
            // or counted.
            if (cue.start_frame >= sound_frames) return track;
            track.cues[size_t(track.count++)] = cue;
        }
    }
    return track;
}

// Takes 0 to 99, the range the name tables cover: 7 gives "7 (seven)", 40 gives "40 (forty)".
std::string caption_text(int32_t number) {
    std::string words;
    if (number < 10) words = UNIT_NAMES[number];
    else if (number < 20) words = TEEN_NAMES[number - 10];
    else if (number % 10 == 0) words = TEN_NAMES[number / 10];
    else words = std::string(TEN_NAMES[number / 10]) + "-" + UNIT_NAMES[number % 10];
    return std::to_string(number) + " (" + words + ")";
}

std::string webvtt_text(const caption_track& track) {
    std::string text = "WEBVTT\n";
    for (int i = 0; i < track.count; ++i) {
        const caption_cue& cue = track.cues[size_t(i)];
        text += '\n';
        text += std::to_string(i + 1);
        text += '\n';
        text += vtt_time(cue.start_frame);
        text += " --> ";
        text += vtt_time(cue.end_frame);
        text += '\n';
        text += caption_text(cue.number);
        text += '\n';
    }
    return text;
}

// The first matching marker wins if there are several.
uint64_t song_start_frame(const cast_recording& cast) {
    for (const cast_event& e : cast.events)
        if (e.code == "m" && e.data == SONG_MARKER) return frames_at(e.microseconds);
    return 0;
}
