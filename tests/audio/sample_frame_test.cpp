// How a float value becomes the four bytes of a stereo frame.
#include <cmath>
#include <cstdio>
#include <limits>

#include <gtest/gtest.h>

#include "audio/audio_sink.h"

namespace {

struct FrameCase {
    const char* name;
    float value;
    unsigned char bytes[4];
};

const FrameCase FRAME_CASES[] = {
    {"1.0", 1.0f, {0x20, 0x4E, 0x20, 0x4E}},
    {"-1.0", -1.0f, {0xE0, 0xB1, 0xE0, 0xB1}},
    {"0.5", 0.5f, {0x10, 0x27, 0x10, 0x27}},
    {"3.0 clips to 24000", 3.0f, {0xC0, 0x5D, 0xC0, 0x5D}},
    {"1.2 itself", 1.2f, {0xC0, 0x5D, 0xC0, 0x5D}},
    {"just above 1.2", std::nextafter(1.2f, 2.0f), {0xC0, 0x5D, 0xC0, 0x5D}},
    {"-5.0 clips to -24000", -5.0f, {0x40, 0xA2, 0x40, 0xA2}},
    {"-1.2 itself", -1.2f, {0x40, 0xA2, 0x40, 0xA2}},
    {"19999.8 truncates to 19999", 0.99999f, {0x1F, 0x4E, 0x1F, 0x4E}},
    {"-0.8 truncates to 0", -0.8f / 20000.0f, {0, 0, 0, 0}},
    {"-19999.8 truncates to -19999", -0.99999f, {0xE1, 0xB1, 0xE1, 0xB1}},
    {"zero", 0.0f, {0, 0, 0, 0}},
    {"infinity clips", std::numeric_limits<float>::infinity(), {0xC0, 0x5D, 0xC0, 0x5D}},
    {"-infinity clips", -std::numeric_limits<float>::infinity(), {0x40, 0xA2, 0x40, 0xA2}},
    {"not a number is silence", std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0}},
};

TEST(SampleFrame, ClipScaleTruncateAndByteOrder) {
    for (const auto& c : FRAME_CASES) {
        unsigned char frame[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        make_sample_frame(c.value, frame);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(frame[i], c.bytes[i]) << c.name << ", byte " << i;
    }
}

// The product is taken in double: rounded to float first, a value just under
// one sample step would become a whole step.
TEST(SampleFrame, ProductIsNotRoundedToFloatFirst) {
    const float value = 1.0f / 20000.0f;  // x 20000 is 0.99999997 in double
    ASSERT_EQ(value * 20000.0f, 1.0f);
    unsigned char frame[4];
    make_sample_frame(value, frame);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(frame[1], 0);
}

}  // namespace
