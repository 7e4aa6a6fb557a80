/*
 * Checks the click generator one 1024-frame burst at a time, after conversion to the 16-bit
 * samples that are written out. Each test picks a mode through the global intro_mode, and burst()
 * generates the values and decodes the left channel. The results also depend on two pieces of
 * shared state, click_clock for the tone and the C library's rand() sequence for the noise, so
 * tests that expect exact values set these first.
 */
#include "music/click.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/audio_sink.h"
#include "common/intro_mode.h"

namespace {

// The bursts' values as the show writes them: the sink's 16-bit samples.
class ClickTest : public ::testing::Test {
protected:
    void TearDown() override { intro_mode = INTRO_MODE_QUIET; }

    // One burst; returns its left-channel samples after checking both channels agree.
    static std::vector<int16_t> burst() {
        float values[CLICK_BURST_FRAMES];
        make_click_burst(values);
        std::vector<int16_t> left;
        for (float value : values) {
            unsigned char frame[SAMPLE_FRAME_BYTES];
            make_sample_frame(value, frame);
            EXPECT_EQ(frame[0], frame[2]);
            EXPECT_EQ(frame[1], frame[3]);
            // The low byte comes first: bytes 0x20 0x4E give 0x4E20, which is 20000.
            left.push_back(int16_t(uint16_t(frame[0] | frame[1] << 8)));
        }
        return left;
    }
    // The search itself uses up the matching draw, so callers must pass the result to srand()
    // again before making a burst.
    static unsigned seed_whose_first_low_bits_are(int low_bits) {
        for (unsigned seed = 1;; ++seed) {
            std::srand(seed);
            if ((std::rand() & 0xFFFF) == low_bits) return seed;
        }
    }
};

TEST_F(ClickTest, EveryModeAdvancesTheClockByOneBurst) {
    for (int mode : {INTRO_MODE_QUIET, INTRO_MODE_NOISE, INTRO_MODE_MESSAGE}) {
        intro_mode = mode;
        const int32_t before = click_clock;
        const std::vector<int16_t> samples = burst();
        EXPECT_EQ(samples.size(), 1024u);
        EXPECT_EQ(click_clock - before, 1024) << "mode " << mode;
    }
}

TEST_F(ClickTest, QuietBurstIsSilence) {
    intro_mode = INTRO_MODE_QUIET;
    for (int16_t s : burst()) ASSERT_EQ(s, 0);
}

TEST_F(ClickTest, ToneFollowsTheClockAlone) {
    intro_mode = INTRO_MODE_MESSAGE;
    click_clock = 0;
    const std::vector<int16_t> first = burst();
    EXPECT_EQ(first[0], -8322);  // cos(2)
    EXPECT_EQ(first[1], -8684);
    intro_mode = INTRO_MODE_NOISE;
    // This burst moves the clock and draws random numbers; the tone must still repeat once the
    // clock is back at 0.
    burst();
    intro_mode = INTRO_MODE_MESSAGE;
    click_clock = 0;
    EXPECT_EQ(burst(), first);
    click_clock = 399360;  // where a full intro's first tone frame falls
    EXPECT_EQ(burst()[0], 19724);
    // Starts 1023 frames early so that the burst's last sample falls on clock 706559.
    click_clock = 706559 - 1023;
    EXPECT_EQ(burst()[1023], -11552);
}

TEST_F(ClickTest, NoiseTakesOneRandomNumberPerFrameAndSpansZeroToFullPositiveScale) {
    intro_mode = INTRO_MODE_NOISE;
    std::srand(seed_whose_first_low_bits_are(0xFFFF));
    EXPECT_EQ(burst()[0], 20000);
    std::srand(seed_whose_first_low_bits_are(0));
    EXPECT_EQ(burst()[0], 0);

    std::srand(77);
    // One value more than a burst needs: the last shows that exactly 1024 numbers were drawn.
    std::vector<int> values(1025);
    for (int& v : values) v = std::rand();
    std::srand(77);
    const std::vector<int16_t> samples = burst();
    for (int i = 0; i < 1024; ++i) {
        ASSERT_GE(samples[i], 0);
        ASSERT_LE(samples[i], 20000);
        // Low 16 bits of one rand() each, scaled to 0..20000 and truncated.
        ASSERT_EQ(samples[i], int16_t(double(float(values[i] & 0xFFFF) / 65535.0f) * 20000.0)) << i;
    }
    EXPECT_EQ(std::rand(), values[1024]);
}

}  // namespace
