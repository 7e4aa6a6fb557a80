#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "music/voice.h"

namespace {

// A clip whose sample i is i + 1, so a read shows which index it took. The
// array is exactly `length` long: any read past it trips the address sanitizer.
struct ramp_clip {
    std::unique_ptr<float[]> storage;
    sample_clip clip;
    explicit ramp_clip(int32_t length) : storage(new float[length]) {
        for (int32_t i = 0; i < length; ++i) storage[i] = float(i + 1);
        clip.length = length;
        clip.samples = storage.get();
    }
};

int32_t index_read(float sample) { return int32_t(sample) - 1; }

TEST(Voice, StoppedClipIsSilentAndStaysStopped) {
    ramp_clip ramp(10);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(clip_next_sample(ramp.clip), 0.0f);
        EXPECT_EQ(ramp.clip.position, CLIP_STOPPED);
    }
}

TEST(Voice, TriggerSetsStartAndStep) {
    ramp_clip ramp(10);
    clip_trigger(1, ramp.clip);
    EXPECT_EQ(ramp.clip.position, 0.0f);
    EXPECT_EQ(ramp.clip.step, 1.12f);
    EXPECT_GT(double(ramp.clip.step), 1.12);  // the float just above 1.12
    clip_trigger(0, ramp.clip);
    EXPECT_EQ(ramp.clip.step, 1.0f);
    EXPECT_EQ(ramp.clip.length, 10);
}

TEST(Voice, RetriggerRestartsFromFirstSample) {
    ramp_clip ramp(100);
    clip_trigger(0, ramp.clip);
    for (int i = 0; i < 40; ++i) clip_next_sample(ramp.clip);
    clip_trigger(1, ramp.clip);
    EXPECT_EQ(index_read(clip_next_sample(ramp.clip)), 0);
    EXPECT_EQ(index_read(clip_next_sample(ramp.clip)), 1);
}

// At step 1.0 the position lands exactly on the length: that call reads no
// sample (silence, no read past the array) and only then stops the clip.
TEST(Voice, UnitStepPlaysEverySampleThenOneSilentCallThenStops) {
    constexpr int32_t length = 1000;
    ramp_clip ramp(length);
    clip_trigger(0, ramp.clip);
    for (int32_t k = 0; k < length; ++k) ASSERT_EQ(index_read(clip_next_sample(ramp.clip)), k);
    EXPECT_EQ(ramp.clip.position, float(length));
    EXPECT_EQ(clip_next_sample(ramp.clip), 0.0f);
    EXPECT_EQ(ramp.clip.position, CLIP_STOPPED);
    EXPECT_EQ(clip_next_sample(ramp.clip), 0.0f);
    EXPECT_EQ(ramp.clip.position, CLIP_STOPPED);
}

TEST(Voice, RaisedStepSkipsSamplesAlongTheRunningSum) {
    ramp_clip ramp(64);
    clip_trigger(1, ramp.clip);
    const int32_t expected[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12};
    for (int32_t want : expected) EXPECT_EQ(index_read(clip_next_sample(ramp.clip)), want);
}

TEST(Voice, RaisedStepOnA13824SampleClipStopsAfter12342Calls) {
    constexpr int32_t length = 13824;
    ramp_clip ramp(length);
    clip_trigger(1, ramp.clip);
    std::vector<int32_t> reads;
    int calls = 0;
    while (ramp.clip.position != CLIP_STOPPED) {
        reads.push_back(index_read(clip_next_sample(ramp.clip)));
        ++calls;
        ASSERT_LE(calls, length);
    }
    EXPECT_EQ(calls, 12342);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(reads[reads.size() - 3], 13820);
    EXPECT_EQ(reads[reads.size() - 2], 13822);
    EXPECT_EQ(reads[reads.size() - 1], 13823);
    EXPECT_EQ(clip_next_sample(ramp.clip), 0.0f);
}

TEST(Voice, EmptyClipStopsAtOnceWithoutReading) {
    sample_clip empty;  // length 0, no samples
    clip_trigger(0, empty);
    EXPECT_EQ(clip_next_sample(empty), 0.0f);
    EXPECT_EQ(empty.position, CLIP_STOPPED);
}

}  // namespace
