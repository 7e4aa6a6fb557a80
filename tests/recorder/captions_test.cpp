// The captions against the song itself: the real word clips cut into the
// verse by the song's own code, pattern after pattern, and each cue's times
// against where its number is heard in the verse's slot.
#include <gtest/gtest.h>

#include <cmath>

#include "assets/word_spans.h"
#include "music/sample_bank.h"
#include "music/song.h"
#include "page/captions.h"

namespace {

constexpr int64_t TENTH_SECOND = SAMPLE_RATE / 10;
// Quieter than this (about -60 dB of full scale) is not heard as the word.
constexpr float HEARD = 1e-3f;

struct heard_span {
    int64_t first = -1;  // from the slot's start; -1 when nothing is heard
    int64_t last_heard = -1;
    int64_t last_sound = -1;  // the last sample that is not silence at all
};

heard_span heard_in_slot(int place) {
    const word_span& slot = VERSE_SLOTS[place];
    heard_span span;
    for (int32_t j = 0; j < slot.length; ++j) {
        const float x = std::fabs(voices[0].samples[slot.start + j]);
        if (x >= HEARD && span.first < 0) span.first = j;
        if (x >= HEARD) span.last_heard = j;
        if (x != 0.0f) span.last_sound = j;
    }
    return span;
}

TEST(Captions, EveryCueIsTheNumberTheSongCutsIntoItsPlaceAndLastsAsLongAsItIsHeard) {
    decode_all_clips();
    constexpr uint64_t SONG_FRAME = 727000;
    const caption_track track = countdown_captions(SONG_FRAME, UINT64_MAX, zero_word_clip.length);
    ASSERT_EQ(track.count, 297);
    song_count = SONG_START_COUNT;
    int cue_index = 0;
    for (int pattern = 0; advance_song(); ++pattern) {
        // The count the screen shows through this pattern.
        const int32_t shown = song_count + 1;
        for (int place = 0; place < CAPTION_PLACES_PER_PATTERN; ++place, ++cue_index) {
            ASSERT_LT(cue_index, track.count) << "the song says more numbers than there are cues";
            const caption_cue& cue = track.cues[size_t(cue_index)];
            SCOPED_TRACE(testing::Message() << "pattern " << pattern << " place " << place << " says " << cue.number);
            EXPECT_EQ(cue.number, place < 2 ? shown : shown - 1);
            const heard_span heard = heard_in_slot(place);
            ASSERT_GE(heard.first, 0) << "nothing is said in the slot";
            const int64_t slot_frame = int64_t(SONG_FRAME) + int64_t(pattern) * PATTERN_SAMPLES + VERSE_SLOTS[place].start;
            const int64_t start = int64_t(cue.start_frame) - slot_frame;
            const int64_t end = int64_t(cue.end_frame) - slot_frame;
            EXPECT_LE(start, heard.first) << "the cue starts before the word is heard";
            EXPECT_LT(heard.first - start, TENTH_SECOND) << "and within a tenth of a second of it";
            EXPECT_GT(end, heard.last_sound) << "the cue lasts as long as the word's sound";
            EXPECT_LT(end - heard.last_heard, TENTH_SECOND) << "and ends with it";
        }
    }
    EXPECT_EQ(cue_index, track.count) << "every cue is a number the song says";
    song_count = SONG_START_COUNT;
}

TEST(Captions, AShortRecordingHasTheCuesThatStartInItsSoundCutAtItsEnd) {
    const caption_track whole = countdown_captions(1000, UINT64_MAX, 30000);
    const uint64_t cut = whole.cues[4].start_frame + 10;
    const caption_track part = countdown_captions(1000, cut, 30000);
    ASSERT_EQ(part.count, 5);
    EXPECT_EQ(part.cues[3].end_frame, whole.cues[3].end_frame);
    EXPECT_EQ(part.cues[4].end_frame, cut);
    EXPECT_EQ(countdown_captions(1000, 1000, 30000).count, 0);
}

TEST(Captions, TextIsTheDigitsThenTheWords) {
    const struct {
        int32_t number;
        const char* text;
    } cases[] = {{99, "99 (ninety-nine)"}, {0, "0 (zero)"}, {7, "7 (seven)"}, {10, "10 (ten)"},
                 {11, "11 (eleven)"}, {19, "19 (nineteen)"}, {20, "20 (twenty)"}, {41, "41 (forty-one)"}};
    for (const auto& c : cases) EXPECT_EQ(caption_text(c.number), c.text);
}

TEST(Captions, WebVttHasNumberedCuesTimedToTheMillisecond) {
    caption_track track;
    track.cues[0] = {44100 * 3661 + 22050, 44100 * 3662 + 22, 99};
    track.cues[1] = {44100 * 3663, 44100 * 3663 + 44080, 98};
    track.count = 2;
    EXPECT_EQ(webvtt_text(track),
              "WEBVTT\n\n1\n01:01:01.500 --> 01:01:02.000\n99 (ninety-nine)\n"
              "\n2\n01:01:03.000 --> 01:01:04.000\n98 (ninety-eight)\n");
}

}  // namespace
