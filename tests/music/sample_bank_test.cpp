/*
 * Checks the way from the embedded recordings to float clips: fixed point to 16 bits, 16 bits to
 * float, the decoded bank, and one clip decoded alone. The bank tests look at shared clips through
 * decoded(i) and take the expected lengths from the frames read_frames finds in the same stored
 * bytes, so no table of lengths has to be kept. The decode_clip test brings its own stream and
 * clip, and brackets the call with begin_clip_decoding and end_clip_decoding. Running out of
 * memory is tried in a child process, because it ends the process.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "music/sample_bank_testing.h"
#include "support/recordings.h"

namespace {

// One output step is 8192 in fixed point, and a half rounds upwards: 4096 gives 1 but -4096 gives
// 0, and 12288, which is 1.5 steps, gives 2. 1 << 28 would be 32768, one more than int16_t holds,
// so it saturates, while -(1 << 28) fits exactly. The INT32 limits also catch a rounding term that
// wraps.
TEST(FixedToS16, RoundsToTheNearestStepAndSaturates) {
    struct { int32_t fixed; int16_t expected; } const cases[] = {
        {0, 0},          {4095, 0},         {4096, 1},        {-4096, 0},
        {-4097, -1},     {12287, 1},        {12288, 2},       {1 << 27, 16384},
        {1 << 28, 32767}, {(1 << 28) + 99999, 32767},        {INT32_MAX, 32767},
        {-(1 << 28), -32768}, {-(1 << 28) - 99999, -32768}, {INT32_MIN, -32768},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_to_s16(c.fixed), c.expected) << c.fixed;
}

// The divisor is 20000, so full scale lies beyond 1.0: 32767 / 20000 = 1.63835. The seventh output
// element is a guard that must keep its 9.
TEST(S16ToFloat, DividesBySampleScale) {
    const int16_t input[] = {0, 20000, -20000, 32767, -32768, 1};
    const float expected[] = {0.0f, 1.0f, -1.0f, 1.63835f, -1.6384f, 0.00005f};
    float output[7] = {9, 9, 9, 9, 9, 9, 9};
    s16_to_float(input, 6, output);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(output[i], expected[i]) << i;
    EXPECT_EQ(output[6], 9.0f) << "wrote past the count";
}

// A stream of 10 frames must give 9 * 1152 = 10368 samples, of which the first 1152 are zero.
TEST(DecodeAllClips, EachClipYieldsAllButItsLastFrameStartsSilentAndIsStopped) {
    for (int i = 0; i < EMBEDDED_CLIP_COUNT; ++i) {
        const embedded_clip& stored = embedded_clips[i];
        const sample_clip& clip = decoded(i);
        int32_t end = 0;
        const auto frames = read_frames(stored.bytes, stored.byte_count, &end);
        ASSERT_GT(frames.size(), 2u) << stored.name;
        EXPECT_EQ(clip.length, int32_t(frames.size() - 1) * 1152) << stored.name;
        ASSERT_NE(clip.samples, nullptr) << stored.name;
        int nonzero_lead = 0;
        // Counting the nonzero samples gives one failure per clip instead of up to 1152.
        for (int s = 0; s < 1152; ++s) nonzero_lead += clip.samples[s] != 0.0f;
        EXPECT_EQ(nonzero_lead, 0) << stored.name;
        EXPECT_EQ(clip.position, CLIP_STOPPED) << stored.name;
        EXPECT_EQ(clip.step, 0.0f) << stored.name;
    }
}

// zero_word_length has to agree with the bank, whose entry 6 must be the very object
// zero_word_clip and not a copy of it.
TEST(DecodeAllClips, TheZeroWordDecodedAloneIsAsLongAsInTheBank) {
    EXPECT_EQ(zero_word_length(), decoded(6).length);
    EXPECT_EQ(&decoded(6), &zero_word_clip);
}

TEST(DecodeAllClips, ClipsHoldWhatTheSongReads) {
    // The drum pre-render and the verse need real sound, not a silent or
    // cut-off decode.
    for (int i = 0; i < EMBEDDED_CLIP_COUNT; ++i) {
        const sample_clip& clip = decoded(i);
        float peak = 0.0f;
        // At 20000 to the unit, the bounds below stand for 16-bit peaks of 400 and 32000, so a
        // clip that reaches the 32767 limit fails too.
        for (int32_t s = 0; s < clip.length; ++s) peak = std::max(peak, std::abs(clip.samples[s]));
        EXPECT_GT(peak, 0.02f) << embedded_clips[i].name;
        EXPECT_LT(peak, 1.6f) << embedded_clips[i].name;
    }
    EXPECT_LE(decoded(VERSE_CLIP).length, 64 * 5088) << "the verse must fit one pattern";
}

// A stream longer than the scratch: the body frames of the kick, repeated.
std::vector<unsigned char> overlong_stream() {
    const embedded_clip& kick = embedded_clips[1];
    int32_t end = 0;
    const auto frames = read_frames(kick.bytes, kick.byte_count, &end);
    // The copy starts at the second frame, so the kick's first frame is not repeated inside the
    // stream.
    const unsigned char* body = kick.bytes + frames[1].offset;
    const int32_t body_bytes = end - frames[1].offset;
    const int32_t body_frames = int32_t(frames.size()) - 1;
    std::vector<unsigned char> stream;
    // The division rounds down, so one extra repeat covers the remainder and the other leaves a
    // surplus: a quotient of 100.7 gives 102 repeats.
    const int repeats = DECODE_SCRATCH_SAMPLES / (body_frames * 1152) + 2;
    for (int r = 0; r < repeats; ++r) stream.insert(stream.end(), body, body + body_bytes);
    return stream;
}

TEST(DecodeClip, AClipLongerThanTheScratchIsCutWhereTheScratchIsFull) {
    const std::vector<unsigned char> stream = overlong_stream();
    sample_clip clip;
    begin_clip_decoding();
    decode_clip(stream.data(), int32_t(stream.size()), clip);
    end_clip_decoding();
    EXPECT_EQ(clip.length, DECODE_SCRATCH_SAMPLES);
    EXPECT_EQ(clip.position, CLIP_STOPPED);
    // Decoding went on to the end of the scratch: its last sample is the
    // kick's body, not left-over zeros.
    float late_peak = 0.0f;
    for (int32_t s = clip.length - 20000; s < clip.length; ++s)
        late_peak = std::max(late_peak, std::abs(clip.samples[s]));
    EXPECT_GT(late_peak, 0.05f);
    // The samples belong to the caller and are released with std::free, not delete.
    std::free(clip.samples);
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer reserves a huge range of address space, so a limit on it cannot work there. GCC
// announces the sanitizer with a macro, Clang through __has_feature, which needs its own nested
// #if because other preprocessors cannot parse the call.
#define BEERTV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BEERTV_UNDER_ASAN 1
#endif
#endif

#ifndef BEERTV_UNDER_ASAN
// Leaves a few megabytes of address space above what the process uses now,
// so the 12 MB scratch cannot be allocated.
void starve_address_space() {
    // The first number in statm is the total size of the process in pages. Failures in this helper
    // exit with 3 or 4, which the death test cannot mistake for the expected 255.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) std::_Exit(3);
    std::fclose(statm);
    const rlim_t limit = rlim_t(pages) * 4096 + (4u << 20);
    // The hard limit drops as well and an ordinary process cannot raise it again, so this must run
    // only in the death test's child.
    const rlimit cap{limit, limit};
    if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(4);
}

TEST(DecodeAllClipsDeathTest, OutOfMemoryEndsWithAMessageAndStatus255) {
    // The threadsafe style runs the test binary afresh for the child, so clips decoded by earlier
    // tests do not count towards its size. If decoding succeeds after all, the child exits with 0
    // and the test fails.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            starve_address_space();
            decode_all_clips();
            std::_Exit(0);
        },
        testing::ExitedWithCode(255), "beertv: not enough memory to decode the recordings");
}
#endif

}  // namespace
