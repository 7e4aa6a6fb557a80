// Counts every operator new in this test binary, to show that the mixer
// allocates nothing once it has started.
#include <cstdint>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "common/time_grid.h"
#include "music/drum_loop.h"
#include "music/mixer.h"
#include "music/sample_bank.h"
#include "music/song.h"
#include "synthetic_bank.h"

namespace {
long allocations = 0;
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(MixerAllocation, NoneWhileTheSongPlays) {
    decode_recordings_once();
    prerender_drum_loop();
    song_count = SONG_START_COUNT;
    mixer_start();
    const long before = allocations;
    float value = 0.0f;
    float sum = 0.0f;
    // Three patterns: every kind of boundary, the arrangement included.
    for (uint32_t n = 0; n < 3 * uint32_t(PATTERN_SAMPLES); ++n) {
        ASSERT_TRUE(mixer_next_value(n, &value));
        sum = sum + value;
    }
    EXPECT_EQ(allocations - before, 0);
    EXPECT_NE(sum, 0.0f);
    song_count = SONG_START_COUNT;
}

}  // namespace
