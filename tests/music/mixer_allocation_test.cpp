// Counts every allocation in this test binary, operator new and the C
// allocator both (the decoder and the sample bank use malloc), to show that
// the mixer allocates nothing once it has started.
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
long new_calls = 0;
long malloc_calls = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++new_calls;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc; it reports each allocation to a hook instead
// (declared here: GCC ships the runtime without its interface headers).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
namespace {
void count_allocation(const volatile void*, std::size_t) { ++malloc_calls; }
void ignore_release(const volatile void*) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_release);
}  // namespace
#else
// glibc's own entry points, under the names this binary takes over.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* p, std::size_t size);
extern "C" void* malloc(std::size_t size) {
    ++malloc_calls;
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    ++malloc_calls;
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
    ++malloc_calls;
    return __libc_realloc(p, size);
}
#endif

namespace {

// Both counts see allocations: the decoder's scratch and a plain new.
TEST(MixerAllocation, TheCountsSeeMallocAndNew) {
    const long mallocs = malloc_calls;
    begin_clip_decoding();
    end_clip_decoding();
    EXPECT_EQ(malloc_calls, mallocs + 1) << "the decoding scratch is one malloc";
    const long news = new_calls;
    // Kept in a volatile, so that the compiler cannot leave the pair out.
    int* volatile kept = new int(1);
    delete kept;
    EXPECT_EQ(new_calls, news + 1);
}

TEST(MixerAllocation, NoneWhileTheSongPlays) {
    decode_recordings_once();
    prerender_drum_loop();
    song_count = SONG_START_COUNT;
    mixer_start();
    const long mallocs_before = malloc_calls;
    const long news_before = new_calls;
    float value = 0.0f;
    float sum = 0.0f;
    // Three patterns: every kind of boundary, the arrangement included.
    for (uint32_t n = 0; n < 3 * uint32_t(PATTERN_SAMPLES); ++n) {
        ASSERT_TRUE(mixer_next_value(n, &value));
        sum = sum + value;
    }
    EXPECT_EQ(malloc_calls - mallocs_before, 0);
    EXPECT_EQ(new_calls - news_before, 0);
    EXPECT_NE(sum, 0.0f);
    song_count = SONG_START_COUNT;
}

}  // namespace
