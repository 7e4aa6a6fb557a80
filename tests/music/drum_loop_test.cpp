#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "assets/step_table.h"
#include "music/drum_loop.h"
#include "music/sample_bank.h"
#include "music/voice.h"
#include "synthetic_bank.h"

namespace {

constexpr int32_t SHORT_HIT = 200;

float ramp(int32_t i) { return float(i + 1); }

// Pitch index with which row r starts the voice in `slot`, or -1.
int pitch_of_hit(int r, int slot) {
    const drum_step& row = step_table[r];
    if (slot == ACCENT_SLOT && row.accent != 0) return 0;
    if (row.note != 0 && row.voice - 1 == slot) return row.note - 1;
    return -1;
}

// One drum voice at a time, as a short ramp: each hit must start at the first
// frame of its step, at its pitch, and be over long before the next step.
TEST(DrumLoop, EachVoiceHitsOnItsStepsAtItsPitch) {
    for (int slot = 1; slot < VOICE_COUNT; ++slot) {
        synthetic_bank bank;
        bank.install(voices[slot], SHORT_HIT, ramp);
        prerender_drum_loop();
        int hits = 0;
        for (int r = 0; r < STEP_TABLE_ROWS; ++r) {
            const float* step = drum_loop + r * STEP_SAMPLES;
            const int pitch = pitch_of_hit(r, slot);
            int32_t silent_from = 0;
            if (pitch == 0) {
                ++hits;
                for (int32_t k = 0; k < SHORT_HIT; ++k)
                    ASSERT_EQ(step[k], ramp(k)) << "slot " << slot << " row " << r << " frame " << k;
                silent_from = SHORT_HIT;  // the call at the end reads nothing
            } else if (pitch == 1) {
                ++hits;
                const int32_t first_reads[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12};
                for (int k = 0; k < 12; ++k) ASSERT_EQ(step[k], ramp(first_reads[k])) << "row " << r;
                // 179 calls: the position after call k is (k + 1) x 1.12,
                // and 179 x 1.12 is the first to pass 200.
                EXPECT_NE(step[178], 0.0f) << "row " << r;
                silent_from = 179;
            }
            for (int32_t k = silent_from; k < STEP_SAMPLES; ++k)
                ASSERT_EQ(step[k], 0.0f) << "slot " << slot << " row " << r << " frame " << k;
        }
        const int expected_hits[VOICE_COUNT] = {0, 5, 5, 34, 6};
        EXPECT_EQ(hits, expected_hits[slot]) << "slot " << slot;
    }
}

// A long accent sound rings over the steps without accents, restarts on
// every trigger, and the end of the pattern does not wrap into its start.
TEST(DrumLoop, LongHitsRingAcrossStepsUntilRetriggered) {
    {
        synthetic_bank bank;
        constexpr int32_t accent_length = 28800;
        bank.install(voices[ACCENT_SLOT], accent_length, ramp);
        prerender_drum_loop();
        const int32_t row30 = 30 * STEP_SAMPLES;
        EXPECT_EQ(drum_loop[row30 + 2 * STEP_SAMPLES + 7], ramp(2 * STEP_SAMPLES + 7));  // row 32
        EXPECT_EQ(drum_loop[row30 + accent_length - 1], ramp(accent_length - 1));
        for (int32_t n = row30 + accent_length; n < 36 * STEP_SAMPLES; ++n) ASSERT_EQ(drum_loop[n], 0.0f);
        EXPECT_EQ(drum_loop[36 * STEP_SAMPLES], ramp(0));
        for (int r = 57; r < STEP_TABLE_ROWS; ++r) {
            EXPECT_EQ(drum_loop[r * STEP_SAMPLES - 1], ramp(STEP_SAMPLES - 1)) << "row " << r;
            EXPECT_EQ(drum_loop[r * STEP_SAMPLES], ramp(0)) << "row " << r;
        }
        EXPECT_EQ(drum_loop[PATTERN_SAMPLES - 1], ramp(STEP_SAMPLES - 1));
        EXPECT_EQ(drum_loop[0], ramp(0));
    }
    {
        // Voice 3 at row 8 is cut by its raised-pitch hit at row 10.
        synthetic_bank bank;
        bank.install(voices[2], 20000, ramp);
        prerender_drum_loop();
        EXPECT_EQ(drum_loop[10 * STEP_SAMPLES - 1], ramp(2 * STEP_SAMPLES - 1));
        EXPECT_EQ(drum_loop[10 * STEP_SAMPLES], ramp(0));
        EXPECT_EQ(drum_loop[10 * STEP_SAMPLES + 9], ramp(10));
    }
}

TEST(DrumLoopRecordings, StartsSilentAndHasSound) {
    decode_recordings_once();
    prerender_drum_loop();
    // Every recording begins with a silent frame's worth of samples.
    for (int32_t n = 0; n < 1152; ++n) ASSERT_EQ(drum_loop[n], 0.0f) << "frame " << n;
    float peak = 0.0f;
    for (float v : drum_loop) peak = std::max(peak, v < 0 ? -v : v);
    EXPECT_GT(peak, 0.01f);
}

}  // namespace
