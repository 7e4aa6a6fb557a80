// The channel's schedule: airings of the whole recorded show follow each
// other back to back for ever from an epoch, each followed by a break in
// which the ending stays on screen. Because the show is the same every time,
// the air position is a pure function of the clock: every instance, terminal
// or page, with the same epoch and a synchronised clock shows the same moment.
#pragma once
#include <cstdint>

#include "common/time_grid.h"

// The break after each airing: the ending left standing for ten seconds.
inline constexpr uint64_t AIR_BREAK_FRAMES = 10 * static_cast<uint64_t>(SAMPLE_RATE);

// One airing and its break; show_frames is the recording's whole sound.
constexpr uint64_t air_period_frames(uint64_t show_frames) { return show_frames + AIR_BREAK_FRAMES; }

// The position inside the period, in sound frames, at the Unix time
// unix_seconds + nanoseconds / 1e9. Times before the epoch count backwards
// into the previous periods, so the schedule has no start to reach.
constexpr uint64_t air_position(int64_t unix_seconds, int64_t nanoseconds, int64_t epoch_seconds,
                                uint64_t period_frames) {
    const int64_t seconds = unix_seconds - epoch_seconds;
    const int64_t period = static_cast<int64_t>(period_frames);
    // Seconds and the fraction separately, so nothing overflows for any clock.
    const int64_t whole = (seconds % period) * SAMPLE_RATE % period;
    const int64_t part = nanoseconds * SAMPLE_RATE / 1'000'000'000;
    int64_t position = (whole + part) % period;
    if (position < 0) position += period;
    return static_cast<uint64_t>(position);
}
