#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "common/time_grid.h"
#include "music/drum_loop.h"
#include "music/effects_testing.h"
#include "music/mixer_testing.h"
#include "music/sample_bank.h"
#include "music/song.h"
#include "synthetic_bank.h"

namespace {

// Synthetic drums and verse, silent number words; frames are pulled in order.
class MixerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        verse = bank.install(voices[0], synthetic_bank::verse_length_for_slots(PATTERN_SAMPLES),
                             synthetic_bank::constant(0.0f));
        const int32_t numbers = std::max(synthetic_bank::clip_length_for(UNIT_WORDS, 9),
                                         synthetic_bank::clip_length_for(TEN_WORDS, 9));
        bank.install(number_words_clip, numbers, synthetic_bank::constant(0.0f));
        bank.install(teen_words_clip, synthetic_bank::clip_length_for(TEEN_WORDS, 9),
                     synthetic_bank::constant(0.0f));
        bank.install(zero_word_clip, synthetic_bank::verse_length_for_slots(0),
                     synthetic_bank::constant(0.0f));
        fill_drums([](int32_t) { return 0.0f; });
        song_count = SONG_START_COUNT;
        mixer_start();
    }
    void TearDown() override { song_count = SONG_START_COUNT; }

    template <class F>
    void fill_drums(F value) {
        for (int32_t i = 0; i < PATTERN_SAMPLES; ++i) drum_loop[i] = value(i);
    }
    // Value of frame `next`; frames must come in order from 0.
    float frame() {
        float value = 0.0f;
        EXPECT_TRUE(mixer_next_value(next, &value)) << "frame " << next;
        ++next;
        return value;
    }
    void run_until(uint32_t n) {
        while (next < n) frame();
    }

    synthetic_bank bank;
    float* verse = nullptr;
    uint32_t next = 0;
};

TEST_F(MixerFixture, GatesOpenWhereTheirGeneratorsSay) {
    frame();
    mixer_gate_state gates = mixer_gates();
    EXPECT_TRUE(gates.comb);  // 4404
    EXPECT_FALSE(gates.beat);
    EXPECT_FALSE(gates.half_beat);
    EXPECT_FALSE(gates.filter);
    run_until(STEP_SAMPLES);
    EXPECT_TRUE(mixer_gates().comb) << "held for the whole step";
    for (uint32_t step = 1; step < 4; ++step) {  // 26066, 12851, 1421
        run_until(step * STEP_SAMPLES + 1);
        EXPECT_FALSE(mixer_gates().comb) << "step " << step;
    }
    // Beat and half-beat gates: closed for seven bars, both open at bar 7.
    for (uint32_t bar = 1; bar <= 7; ++bar) {
        run_until(bar * BAR_SAMPLES);
        EXPECT_FALSE(mixer_gates().beat) << "bar " << bar - 1;
        frame();
        EXPECT_EQ(mixer_gates().beat, bar == 7) << "bar " << bar;
        EXPECT_EQ(mixer_gates().half_beat, bar == 7) << "bar " << bar;
    }
    // The filter gate first opens in half pattern 14.
    for (uint32_t half = 1; half <= 14; ++half) {
        run_until(half * HALF_PATTERN_SAMPLES);
        EXPECT_FALSE(mixer_gates().filter) << "half pattern " << half - 1;
        frame();
        EXPECT_EQ(mixer_gates().filter, half == 14) << "half pattern " << half;
    }
}

TEST_F(MixerFixture, EffectsAreRedrawnOnMultiplesOfThePeriodFromFrameZero) {
    struct redraw {
        uint32_t step;
        std::set<int> entries;
        int32_t period;
    };
    const std::vector<redraw> expected = {
        {0, {18, 11}, 18}, {18, {6}, 53}, {53, {19, 13}, 54}, {54, {14, 16}, 40}, {80, {6, 17}, 34},
    };
    std::vector<redraw> seen;
    std::vector<int32_t> last_table(EFFECT_ENTRIES, -1);
    int32_t last_period = -1;
    while (next <= 80 * STEP_SAMPLES) {
        frame();
        const std::vector<int32_t> table(effect_table, effect_table + EFFECT_ENTRIES);
        if (table != last_table || effect_period != last_period) {
            redraw r{(next - 1) / STEP_SAMPLES, {}, effect_period};
            EXPECT_EQ((next - 1) % STEP_SAMPLES, 0u) << "redraw off a step boundary";
            for (int i = 0; i < EFFECT_ENTRIES; ++i)
                if (table[i]) r.entries.insert(i);
            seen.push_back(r);
            last_table = table;
            last_period = effect_period;
        }
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].step, expected[i].step) << "redraw " << i;
        EXPECT_EQ(seen[i].entries, expected[i].entries) << "redraw " << i;
        EXPECT_EQ(seen[i].period, expected[i].period) << "redraw " << i;
    }
}

// Value of the ring cell that frame n reads, cell (n + 1) mod length, fed
// with 1.0 on every frame up to n: each write rounds old x fb + 1 once.
float ring_cell(uint32_t n, uint32_t length, float feedback) {
    const uint32_t cell = (n + 1) % length;
    float w = 0.0f;
    for (uint32_t m = cell; m <= n; m += length) w = float(double(w) * double(feedback) + 1.0);
    return w;
}

TEST_F(MixerFixture, CombRingReplaysWhatWasWrittenLengthMinusOneFramesBefore) {
    fill_drums([](int32_t) { return 1.0f; });
    for (uint32_t n = 0; n < STEP_SAMPLES; ++n) {
        const float want = 1.0f + ring_cell(n, 318, 0.75f);
        ASSERT_EQ(frame(), want) << "frame " << n;
    }
    EXPECT_EQ(ring_cell(316, 318, 0.75f), 0.0f);
    EXPECT_EQ(ring_cell(317, 318, 0.75f), 1.0f);
    EXPECT_EQ(ring_cell(635, 318, 0.75f), 1.75f);
    // Step 1: every gate closed, only the drum value.
    for (uint32_t n = STEP_SAMPLES; n < 2 * STEP_SAMPLES; ++n) ASSERT_EQ(frame(), 1.0f) << "frame " << n;
}

TEST_F(MixerFixture, BeatRingsPlayWhatTheyWereFedWhileClosed) {
    fill_drums([](int32_t) { return 1.0f; });
    run_until(7 * BAR_SAMPLES);
    for (uint32_t n = 7 * BAR_SAMPLES; n < 7 * BAR_SAMPLES + 2 * STEP_SAMPLES; ++n) {
        const float value = frame();
        float want = 1.0f;
        if (mixer_gates().comb) want = want + ring_cell(n, 318, 0.75f);
        want = want + ring_cell(n, 20352, 0.45f);
        want = want + ring_cell(n, 10176, 0.45f);
        ASSERT_EQ(value, want) << "frame " << n;
    }
}

TEST_F(MixerFixture, DrumsAreReadThroughTheBeatRepeat) {
    fill_drums([](int32_t i) { return float(i); });
    // Step 1, only entry 11 on: plain 16-bit round trip.
    run_until(STEP_SAMPLES);
    EXPECT_EQ(frame(), 5086.0f);
    EXPECT_EQ(frame(), 5088.0f);
    // Step 80 is the start of bar 5, which loops bar 1. Its first frame is
    // still read with the old table; from the next frame entries 6 and 17
    // hold the bar's first frame wherever bit 6 of the position is set.
    const uint32_t bar5 = 80 * STEP_SAMPLES;
    const float bar1 = float(BAR_SAMPLES);
    run_until(bar5);
    EXPECT_EQ(frame(), bar1 + 0.0f);
    run_until(bar5 + 79);
    EXPECT_EQ(frame(), bar1 + 78.0f);  // bar_pos 79
    EXPECT_EQ(frame(), bar1);          // bar_pos 80: bit 6
    run_until(bar5 + 159);
    EXPECT_EQ(frame(), bar1);          // bar_pos 159
    EXPECT_EQ(frame(), bar1 + 159.0f);  // bar_pos 160: bit 7 only
}

float verse_sample(int32_t i) { return float(i % 1000 - 500) / 1000.0f; }

TEST_F(MixerFixture, VerseRestartsEachPatternAndIsFilteredWhileTheGateIsOpen) {
    bank.install(voices[0], voices[0].length, verse_sample);
    verse = voices[0].samples;
    // Pattern 0, away from the slots: the verse at 1.5 times.
    const int32_t after_slot0 = VERSE_SLOTS[0].start + VERSE_SLOTS[0].length;
    run_until(uint32_t(after_slot0));
    for (int32_t i = after_slot0; i < after_slot0 + 2000; ++i)
        ASSERT_EQ(frame(), verse[i] * 1.5f) << "frame " << i;
    // Half pattern 14 starts pattern 7 and opens the filter.
    const uint32_t start = 14 * HALF_PATTERN_SAMPLES;
    run_until(start);
    // Worked out frame by frame from a zero filter state at the half's start:
    // cutoff |2 sin(n / 40000)|, low-pass below 1, high-pass at cutoff - 1
    // above it. The silent number words fill the verse's first two slots.
    struct worked_frame {
        uint32_t offset;
        float value;
    };
    const worked_frame worked[] = {
        {0, 0.0f},                // in the first slot, low-pass, cutoff 0.84632
        {40704, 0.306f},          // first frame after it, high-pass, cutoff 1.98650
        {40705, -0.41290992f},
        {40706, 0.26290816f},
        {60000, -1.5f},           // high-pass, cutoff 1.86744
        {90000, 0.74760914f},     // low-pass, cutoff 0.87831
        {140000, -1.5000006f},    // after the second slot, high-pass
        {162815, -6.402843e-08f}, // the half's last frame, high-pass
    };
    size_t next = 0;
    for (uint32_t n = start; n < start + HALF_PATTERN_SAMPLES; ++n) {
        const float value = frame();
        if (next < std::size(worked) && n - start == worked[next].offset) {
            EXPECT_EQ(value, worked[next].value) << "frame " << n - start << " of the half";
            ++next;
        }
    }
    // Half pattern 15: filter closed again; the verse went on every frame.
    for (uint32_t n = 15 * HALF_PATTERN_SAMPLES; n < 15 * HALF_PATTERN_SAMPLES + 2000; ++n)
        ASSERT_EQ(frame(), verse[n - start] * 1.5f) << "frame " << n;
    EXPECT_EQ(svf_band, 0.0015656069f) << "state kept while closed";
}

}  // namespace
