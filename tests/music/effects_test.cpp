#include <cstdint>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "music/effects_testing.h"
#include "music/random.h"

namespace {

std::vector<int32_t> first_draws(int32_t seed, int count) {
    std::vector<int32_t> draws;
    for (int i = 0; i < count; ++i) draws.push_back(lcg_next(&seed));
    return draws;
}

TEST(Random, FirstValuesFromEachStartState) {
    struct case_t {
        int32_t seed;
        std::vector<int32_t> values;
    };
    const case_t cases[] = {
        {1337, {4404, 26066, 12851, 1421}},  // comb gate
        {99, {361, 23347, 15407, 29918}},    // beat gate
        {98, {358, 12599, 30311, 5855}},     // half-beat gate
        {333, {1125, 15338, 1319, 24638}},   // filter gate
        {0, {38, 7831, 16326, 6946}},        // effect picks
        {366, {1233, 9588, 1013, 32295}},    // effect periods
    };
    for (const case_t& c : cases) EXPECT_EQ(first_draws(c.seed, 4), c.values) << "seed " << c.seed;
}

TEST(Random, StateWrapsModulo2To32AndStaysIn15Bits) {
    int32_t state = -1;
    const int32_t value = lcg_next(&state);
    // (2^32 - 1) x 214013 + 2521011 mod 2^32 = 2521011 - 214013.
    EXPECT_EQ(uint32_t(state), 2521011u - 214013u);
    EXPECT_EQ(value, int32_t(((2521011u - 214013u) >> 16) & 0x7FFF));
    for (int i = 0; i < 1000; ++i) {
        const int32_t v = lcg_next(&state);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

void set_table(std::initializer_list<int> entries) {
    for (int32_t& e : effect_table) e = 0;
    for (int e : entries) effect_table[e] = 1;
}

TEST(BeatRepeat, OffsetsForTableStates) {
    struct case_t {
        std::initializer_list<int> entries;
        int32_t bar_pos;
        int32_t offset;
    };
    const case_t cases[] = {
        // Nothing enabled: the 16-bit round trip lands up to two frames early.
        {{}, 0, 0}, {{}, 1, 0}, {{}, 2, 1}, {{}, 7, 6},
        {{}, 5088, 5086}, {{}, 5089, 5088}, {{}, 81407, 81406},
        // Bits 12 and 13: first step of a group of four plays, then its fourth.
        {{12, 13}, 0, 0}, {{12, 13}, 5088, 5086}, {{12, 13}, 5089, 15264},
        {{12, 13}, 10177, 15264}, {{12, 13}, 20351, 20349}, {{12, 13}, 20353, 20352},
        // One bit alone is only ever forced when it is already set.
        {{11}, 5089, 5088}, {{11}, 40000, 39999},
        // Bits 15 and 0 at the bar's last frame reach the next bar's first.
        {{15, 0}, 81407, 81408},
        // Reset with bit 15: the second half of the bar holds frame 0.
        {{17, 15}, 40704, 40703}, {{17, 15}, 40705, 0}, {{17, 15}, 81407, 0},
        {{17, 15}, 100, 99},
        // Reset alone does nothing.
        {{17}, 5089, 5088},
        // Reset with bit 6: frames whose bit 6 is set read the bar's start.
        {{17, 6}, 79, 78}, {{17, 6}, 80, 0}, {{17, 6}, 159, 0}, {{17, 6}, 160, 159},
    };
    for (const case_t& c : cases) {
        set_table(c.entries);
        EXPECT_EQ(beat_repeat_offset(c.bar_pos), c.offset) << "bar_pos " << c.bar_pos;
    }
    set_table({});
}

TEST(BeatRepeat, UnreadEntriesEnableNothing) {
    for (int unread : {16, 18, 19}) {
        set_table({unread, 12});
        EXPECT_EQ(beat_repeat_offset(5089), 5088);
        EXPECT_EQ(beat_repeat_offset(81407), 81406);
    }
    set_table({});
}

class Filter : public ::testing::Test {
protected:
    void SetUp() override {
        reset_effects();
        svf_freq_scale = 1.0f;
        svf_damping = 1.4f;
    }
};

TEST_F(Filter, LowPassBelowOneHighPassAbove) {
    const float input = 0.8f;
    EXPECT_EQ(svf_process(input, 0.5f), 0.0f);  // low output
    EXPECT_EQ(svf_band, 0.5f * input);
    EXPECT_EQ(svf_low, 0.0f);

    SetUp();
    EXPECT_EQ(svf_process(input, 1.5f), input);  // high output, f = 0.5
    EXPECT_EQ(svf_band, 0.5f * input);
    EXPECT_EQ(svf_low, 0.0f);
}

TEST_F(Filter, SecondStepCarriesTheState) {
    const float input = 0.8f;
    svf_process(input, 0.5f);
    // band 0.4: low = 0.4 x 0.5 + 0 = 0.2; high = 0.8 - 0.2 - 1.4 x 0.4.
    const float band = 0.5f * input;
    const float low = band * 0.5f + 0.0f;
    const float high = input - low - 1.4f * band;
    EXPECT_EQ(svf_process(input, 0.5f), low);
    EXPECT_EQ(svf_low, low);
    EXPECT_EQ(svf_band, 0.5f * high + band);
}

TEST_F(Filter, CutoffOfExactlyOneIsLowPassWithFullCoefficient) {
    svf_band = 0.25f;
    svf_low = 0.125f;
    EXPECT_EQ(svf_process(1.0f, 1.0f), 0.25f * 1.0f + 0.125f);
}

TEST(Effects, RedrawsFromTheStartStates) {
    reset_effects();
    EXPECT_EQ(effect_period, 64);
    redraw_effects();
    std::vector<int> on;
    for (int i = 0; i < EFFECT_ENTRIES; ++i)
        if (effect_table[i]) on.push_back(i);
    // Picks 38 and 7831 give entries 18 and 11; period draw 1233 gives 18.
    EXPECT_EQ(on, (std::vector<int>{11, 18}));
    EXPECT_EQ(effect_period, 18);

    redraw_effects();  // picks 16326 and 6946: entry 6 twice
    on.clear();
    for (int i = 0; i < EFFECT_ENTRIES; ++i)
        if (effect_table[i]) on.push_back(i);
    EXPECT_EQ(on, (std::vector<int>{6}));
    EXPECT_EQ(effect_period, 9588 % 64 + 1);
    reset_effects();
}

}  // namespace
