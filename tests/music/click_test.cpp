/*
 * Plays click bursts through the file sink and judges them by the bytes they add to rada.wav. The
 * suite opens the sink once, so the bursts of all tests pile up in one file and burst() reads from
 * the size it found before playing. The mode, the clock and the rand() sequence are global state
 * shared by the tests; a test sets those its expected values depend on.
 */
#include "music/click.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "audio/audio_sink.h"
#include "common/intro_mode.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

// The bursts go through the real sink into rada.wav in a directory of our own.
class ClickTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        directory_ = std::make_unique<temp_directory>("click");
        // The directory is changed first, so that the sink's rada.wav and the relative name read
        // below are the same file.
        ASSERT_EQ(chdir(directory_->path().c_str()), 0);
        open_audio_sink(FILE_OUTPUT);
    }
    static void TearDownTestSuite() { directory_.reset(); }
    void TearDown() override { intro_mode = INTRO_MODE_QUIET; }

    static long long wav_size() { return file_size("rada.wav"); }
    // One burst; returns its left-channel samples after checking both channels agree.
    static std::vector<int16_t> burst() {
        const long before = wav_size();
        play_click_burst();
        EXPECT_EQ(wav_size() - before, CLICK_BURST_FRAMES * 4);
        std::vector<int16_t> left;
        FILE* file = std::fopen("rada.wav", "rb");
        std::fseek(file, before, SEEK_SET);
        int16_t frame[2];
        while (std::fread(frame, sizeof frame, 1, file) == 1) {
            EXPECT_EQ(frame[0], frame[1]);
            left.push_back(frame[0]);
        }
        std::fclose(file);
        return left;
    }
    // Tries seeds from 1 up. The search itself draws from the generator, so the caller must pass
    // the result to srand() again.
    static unsigned seed_whose_first_low_bits_are(int low_bits) {
        for (unsigned seed = 1;; ++seed) {
            std::srand(seed);
            if ((std::rand() & 0xFFFF) == low_bits) return seed;
        }
    }
    static inline std::unique_ptr<temp_directory> directory_;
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
    // The noise burst moves the clock and draws random numbers; with the clock set back, the tone
    // must come out unchanged.
    intro_mode = INTRO_MODE_NOISE;
    burst();
    intro_mode = INTRO_MODE_MESSAGE;
    click_clock = 0;
    EXPECT_EQ(burst(), first);
    click_clock = 399360;  // where a full intro's first tone frame falls
    EXPECT_EQ(burst()[0], 19724);
    // Starts so that the burst's last sample, index 1023, falls on clock 706559.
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
    // One value more than the burst has frames: the last must be what rand() gives after the
    // burst, which shows a number drawn too many or too few.
    std::vector<int> values(1025);
    for (int& v : values) v = std::rand();
    std::srand(77);
    const std::vector<int16_t> samples = burst();
    // Low bits of 32768 give 10000: the quotient is just over 0.5, and the product, about
    // 10000.15, loses its fraction.
    for (int i = 0; i < 1024; ++i) {
        ASSERT_GE(samples[i], 0);
        ASSERT_LE(samples[i], 20000);
        // Low 16 bits of one rand() each, scaled to 0..20000 and truncated.
        ASSERT_EQ(samples[i], int16_t(double(float(values[i] & 0xFFFF) / 65535.0f) * 20000.0)) << i;
    }
    EXPECT_EQ(std::rand(), values[1024]);
}

}  // namespace
