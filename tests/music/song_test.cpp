/*
 * Checks how number words are written into the three slots of the verse and how the song counts
 * down. The fixture installs synthetic clips whose samples reveal their own clip and index, so the
 * helpers can tell exactly which source sample landed at each slot position. Most tests call
 * fill_slot directly and check the word, the silence after it and the verse around the slots. The
 * last one drives advance_song through the whole song and uses fill_slot, covered by the tests
 * before it, to build what it expects.
 */
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "assets/word_spans.h"
#include "music/sample_bank.h"
#include "music/song_testing.h"
#include "synthetic_bank.h"

namespace {

// Differs from the 0.0 of a cleared slot, and no number word sample at gain 1.5 can equal it,
// since 7 / 1.5 is not whole.
constexpr float UNTOUCHED = 7.0f;
constexpr int32_t VERSE_MARGIN = 1000;
// Each word clip's sample tells its clip and index; all values and their
// 1.5-fold products are exact in float.
constexpr float ZERO_BASE = 1000000.0f;
float number_sample(int32_t i) { return float(i); }
// The offset by one makes sample 0 read -1, so it cannot pass for silence or for number_sample(0).
float teen_sample(int32_t i) { return -float(i + 1); }
float zero_sample(int32_t i) { return ZERO_BASE + float(i); }

class SongFixture : public ::testing::Test {
protected:
    void SetUp() override {
        verse = bank.install(voices[0], synthetic_bank::verse_length_for_slots(VERSE_MARGIN),
                             synthetic_bank::constant(UNTOUCHED));
        int32_t numbers = synthetic_bank::clip_length_for(UNIT_WORDS, 9);
        // Unit and ten words are spans of the same clip, so the larger of the two lengths decides.
        numbers = std::max(numbers, synthetic_bank::clip_length_for(TEN_WORDS, 9));
        bank.install(number_words_clip, numbers, number_sample);
        bank.install(teen_words_clip, synthetic_bank::clip_length_for(TEEN_WORDS, 9), teen_sample);
        int32_t longest_slot = 0;
        for (const word_span& slot : VERSE_SLOTS) longest_slot = std::max(longest_slot, slot.length);
        // With 100 samples to spare, the end of the slot stops the copy of the zero word, not the
        // end of the clip.
        bank.install(zero_word_clip, longest_slot + 100, zero_sample);
        song_count = SONG_START_COUNT;
    }
    // song_count is global and the countdown leaves it at -1.
    void TearDown() override { song_count = SONG_START_COUNT; }

    float at(int slot, int32_t j) const { return verse[VERSE_SLOTS[slot].start + j]; }

    // The slot holds `word` (wl + 1 samples, times gain) from position
    // `from`, cut at position `to`.
    void expect_word(int slot, int32_t from, int32_t to, const word_span& word,
                     float (*source)(int32_t), float gain, const char* what) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        for (int32_t j = from; j < to && j - from <= word.length; ++j)
            ASSERT_EQ(at(slot, j), source(word.start + j - from) * gain)
                << what << " slot " << slot << " position " << j;
    }
    // A word that reaches the end of the slot gives `from` equal to the slot length, and then
    // nothing is checked.
    void expect_silence(int slot, int32_t from) {
        for (int32_t j = from; j < VERSE_SLOTS[slot].length; ++j)
            ASSERT_EQ(at(slot, j), 0.0f) << "slot " << slot << " position " << j;
    }
    // Nothing outside the three slots may change.
    void expect_outside_untouched() {
        const int32_t length = voices[0].length;
        for (int32_t i = 0; i < length; ++i) {
            // Slot ranges leave out their end, so the sample right behind a slot must be untouched
            // too. That catches a word, with its length + 1 samples, running one too far.
            bool inside = false;
            for (const word_span& slot : VERSE_SLOTS)
                inside = inside || (i >= slot.start && i < slot.start + slot.length);
            if (!inside) {
                ASSERT_EQ(verse[i], UNTOUCHED) << "verse sample " << i;
            }
        }
    }

    synthetic_bank bank;
    // Points at the buffer of voices[0]. The tests reinstall only word clips; one that installs
    // voices[0] again must also renew this pointer.
    float* verse = nullptr;
};

// First position after a word, by the same length + 1 rule as expect_word. In a slot of 100, a
// word of length 20 from 50 ends at 71, while one of length 60 is cut at 100.
int32_t word_end(int32_t from, int32_t slot_length, const word_span& word) {
    return std::min(slot_length, from + word.length + 1);
}

TEST_F(SongFixture, TwoWordNumberSplitsTheSlotInTheMiddle) {
    fill_slot(0, 99);
    const int32_t length = VERSE_SLOTS[0].length;
    // An odd length gives the extra sample to the second half: 7 splits into 3 and 4.
    const int32_t middle = length / 2;
    // The ten word up to the middle (further if it is shorter than half).
    expect_word(0, 0, middle, TEN_WORDS[8], number_sample, 1.5f, "ninety");
    expect_word(0, middle, length, UNIT_WORDS[8], number_sample, 1.5f, "nine");
    // expect_silence would run on into the unit word, so the gap before the middle is checked
    // here. The loop is empty when the ten word reaches the middle.
    for (int32_t j = std::min(middle, TEN_WORDS[8].length + 1); j < middle; ++j)
        ASSERT_EQ(at(0, j), 0.0f) << j;
    expect_silence(0, word_end(middle, length, UNIT_WORDS[8]));
    expect_outside_untouched();
}

TEST_F(SongFixture, SingleWordNumbers) {
    struct case_t {
        int slot;
        int32_t number;
        const word_span* word;
        float (*source)(int32_t);
        float gain;
    };
    const case_t cases[] = {
        {1, 5, &UNIT_WORDS[4], number_sample, 1.5f},
        {2, 13, &TEEN_WORDS[2], teen_sample, 1.0f},  // teen words keep their level
        {0, 10, &TEN_WORDS[0], number_sample, 1.5f},  // ten is a ten word, not a teen
        {1, 20, &TEN_WORDS[1], number_sample, 1.5f},
        {0, 1, &UNIT_WORDS[0], number_sample, 1.5f},
        {2, 19, &TEEN_WORDS[8], teen_sample, 1.0f},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.number);
        // 99 puts sound in both halves, so a remainder of its second word would show up behind a
        // shorter single word.
        fill_slot(c.slot, 99);  // something to clear first
        fill_slot(c.slot, c.number);
        const int32_t length = VERSE_SLOTS[c.slot].length;
        expect_word(c.slot, 0, length, *c.word, c.source, c.gain, "word");
        expect_silence(c.slot, word_end(0, length, *c.word));
    }
    expect_outside_untouched();
}

TEST_F(SongFixture, ZeroFillsTheWholeSlot) {
    fill_slot(2, 0);
    for (int32_t j = 0; j < VERSE_SLOTS[2].length; ++j)
        ASSERT_EQ(at(2, j), zero_sample(j) * 1.5f) << j;
    expect_outside_untouched();
}

// A word clip shorter than its span: the copy ends with the clip's samples
// and the rest of the slot stays silent.
TEST_F(SongFixture, CopyStopsAtTheEndOfItsSourceClip) {
    const word_span& nine = UNIT_WORDS[8];
    // The clip now ends halfway through the word, so a copy that went by the span alone would read
    // past the samples.
    const int32_t short_length = nine.start + nine.length / 2;
    bank.install(number_words_clip, short_length, number_sample);
    fill_slot(1, 9);
    const int32_t copied = short_length - nine.start;
    expect_word(1, 0, copied, nine, number_sample, 1.5f, "nine");
    expect_silence(1, copied);

    bank.install(zero_word_clip, 500, zero_sample);
    fill_slot(0, 0);
    for (int32_t j = 0; j < 500; ++j) ASSERT_EQ(at(0, j), zero_sample(j) * 1.5f) << j;
    expect_silence(0, 500);

    const word_span& fifteen = TEEN_WORDS[4];
    bank.install(teen_words_clip, fifteen.start + 10, teen_sample);
    fill_slot(2, 15);
    expect_word(2, 0, 10, fifteen, teen_sample, 1.0f, "fifteen");
    expect_silence(2, 10);
    expect_outside_untouched();
}

TEST_F(SongFixture, CountsDownFrom99AndEndsOnTheHundredthCall) {
    // What the slots of one pattern must hold, made with fill_slot on a copy.
    auto expected_verse = [&](int32_t first, int32_t second, int32_t third) {
        // Saves the verse and puts it back afterwards, so advance_song starts from the real state
        // left by the previous call.
        const std::vector<float> before(verse, verse + voices[0].length);
        fill_slot(0, first);
        fill_slot(1, second);
        fill_slot(2, third);
        std::vector<float> filled(verse, verse + voices[0].length);
        std::copy(before.begin(), before.end(), verse);
        return filled;
    };
    for (int call = 1; call <= 100; ++call) {
        // Stopping the verse first makes a position of 0 proof that this call restarted it, and
        // lets the last call show that it did not.
        voices[0].position = CLIP_STOPPED;
        const int32_t count = SONG_START_COUNT - (call - 1);
        if (call < 100) {
            // Call 1 has count 99 and fills 99, 99, 98; call 99 has count 1 and fills 1, 1, 0,
            // leaving song_count at 0 for the final call.
            const std::vector<float> want = expected_verse(count, count, count - 1);
            ASSERT_TRUE(advance_song()) << "call " << call;
            EXPECT_EQ(song_count, count - 1);
            EXPECT_EQ(voices[0].position, 0.0f) << "verse restarted, call " << call;
            EXPECT_EQ(voices[0].step, 1.0f);
            if (call == 1 || call == 99) {
                EXPECT_EQ(std::vector<float>(verse, verse + voices[0].length), want) << "call " << call;
            }
        } else {
            // Count 0: two slots get the zero word; the third is not
            // filled (it keeps a marker) and the verse is not restarted.
            fill_slot(2, 55);
            // Filling slot 2 with 55 again gives the same samples, so the comparison fails if
            // advance_song writes to that slot.
            const std::vector<float> want = expected_verse(0, 0, 55);
            EXPECT_FALSE(advance_song());
            EXPECT_EQ(song_count, -1);
            EXPECT_EQ(voices[0].position, CLIP_STOPPED);
            EXPECT_EQ(std::vector<float>(verse, verse + voices[0].length), want);
        }
    }
}

}  // namespace
