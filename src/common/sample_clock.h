// The main loop's clock: the index of the sound frame being produced. The
// runner advances it, the scene composes the picture for it, and the ending
// reads it from a signal handler, which is why it is a lock-free atomic.
#pragma once
#include <atomic>
#include <cstdint>

static_assert(std::atomic<uint32_t>::is_always_lock_free, "the ending reads the clock in signal context");

// All ones once the song has been played to its end.
extern std::atomic<uint32_t> sample_clock;

inline constexpr uint32_t SAMPLE_CLOCK_SONG_OVER = 0xFFFFFFFFu;
