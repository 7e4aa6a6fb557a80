// The channel's schedule: airings of the whole recorded show follow each
// other back to back for ever from an epoch, each followed by a break in
// which the ending stays on screen. Because the show is the same every time,
// the air position is a pure function of the clock: every instance, terminal
// or page, with the same epoch and a synchronised clock shows the same moment.
// The page's script keeps a copy of air_moment_at's position
// (src/page/player/beertv-clock.js) and of air_period_frames.
#pragma once
#include <cstdint>

#include "common/time_grid.h"

// The break after each airing: the ending left standing for ten seconds.
inline constexpr uint64_t AIR_BREAK_FRAMES = 10 * static_cast<uint64_t>(SAMPLE_RATE);

// One airing and its break; show_frames is the recording's whole sound.
constexpr uint64_t air_period_frames(uint64_t show_frames) { return show_frames + AIR_BREAK_FRAMES; }

// When the first airing started, in Unix seconds, unless --epoch says
// otherwise: the same for the channel, the live page and the show on the air.
inline constexpr int64_t DEFAULT_EPOCH_SECONDS = 0;

// --epoch's bounds, in Unix seconds: about 35,000 years either way, so the
// nanoseconds of any moment near now stay far inside 64 bits.
inline constexpr int64_t EPOCH_LIMIT_SECONDS = int64_t(1) << 40;

// Parses an --epoch value: whole Unix seconds within the bounds, nothing
// else; false for anything else.
bool parse_epoch_seconds(const char* text, int64_t& seconds);
inline constexpr char EPOCH_NEEDS[] = "--epoch needs whole Unix seconds, at most 2^40 from 1970";

struct air_moment {
    int64_t airing = 0;     // counted from the epoch; negative before it
    uint64_t position = 0;  // sound frames into the period
};

// Floored, so that the rest is never negative.
constexpr void floor_divide(int64_t value, int64_t divisor, int64_t& quotient, int64_t& rest) {
    quotient = value / divisor;
    rest = value % divisor;
    if (rest < 0) {
        rest += divisor;
        --quotient;
    }
}

// The airing and the position in its period at the Unix time
// unix_seconds + nanoseconds / 1e9 (nanoseconds from 0 to 999999999). Times
// before the epoch count backwards into earlier airings, so the schedule has
// no start to reach. Whole periods of seconds are taken out first (each is
// SAMPLE_RATE periods of frames), so nothing overflows for any clock.
constexpr air_moment air_moment_at(int64_t unix_seconds, int64_t nanoseconds, int64_t epoch_seconds,
                                   uint64_t period_frames) {
    const int64_t period = static_cast<int64_t>(period_frames);
    int64_t periods = 0, seconds = 0;
    floor_divide(unix_seconds - epoch_seconds, period, periods, seconds);
    const int64_t frames = seconds * SAMPLE_RATE + nanoseconds * SAMPLE_RATE / 1'000'000'000;
    return {periods * SAMPLE_RATE + frames / period, static_cast<uint64_t>(frames % period)};
}

constexpr uint64_t air_position(int64_t unix_seconds, int64_t nanoseconds, int64_t epoch_seconds,
                                uint64_t period_frames) {
    return air_moment_at(unix_seconds, nanoseconds, epoch_seconds, period_frames).position;
}

// The Unix time, in nanoseconds, at which the given sound frame of the given
// airing airs (a frame past the period is one of the next airing), rounded
// up so that the frame has surely come by then.
constexpr int64_t air_unix_ns(int64_t airing, uint64_t frame, int64_t epoch_seconds, uint64_t period_frames) {
    const int64_t period = static_cast<int64_t>(period_frames);
    // SAMPLE_RATE airings take period_frames whole seconds.
    int64_t whole_periods = 0, airings = 0;
    floor_divide(airing, SAMPLE_RATE, whole_periods, airings);
    const int64_t frames = airings * period + static_cast<int64_t>(frame);
    const int64_t seconds = epoch_seconds + whole_periods * period + frames / SAMPLE_RATE;
    const int64_t nanoseconds = ((frames % SAMPLE_RATE) * 1'000'000'000 + SAMPLE_RATE - 1) / SAMPLE_RATE;
    return seconds * 1'000'000'000 + nanoseconds;
}
