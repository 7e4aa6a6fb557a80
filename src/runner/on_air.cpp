/*
 * Maps the realtime clock to a place in the airing schedule, and a frame of an airing back to a
 * moment to sleep or count down to. Both directions take the same epoch and show_air_period(), so
 * they agree on where an airing begins.
 */
#include "runner/on_air.h"

#include <cerrno>
#include <ctime>

#include "runner/show_command.h"

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;

}  // namespace

uint64_t show_air_period() { return air_period_frames(SHOW_FRAMES); }

air_moment air_now(int64_t epoch_seconds) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return air_moment_at(now.tv_sec, now.tv_nsec, epoch_seconds, show_air_period());
}

void wait_for_air_frame(int64_t airing, uint64_t frame, int64_t epoch_seconds) {
    const int64_t at = air_unix_ns(airing, frame, epoch_seconds, show_air_period());
    // An absolute moment, so a sleep taken up again after EINTR still ends on time.
    const struct timespec moment = {time_t(at / NANOSECONDS_PER_SECOND), long(at % NANOSECONDS_PER_SECOND)};
    // A signal handler that returns (a stop, a resize) cuts the sleep short.
    while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &moment, nullptr) == EINTR) {
    }
}

int64_t milliseconds_until_air_frame(int64_t airing, uint64_t frame, int64_t epoch_seconds) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t left = air_unix_ns(airing, frame, epoch_seconds, show_air_period()) -
                         (int64_t(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec);
    // Rounded up, so 0 means the moment has come: 1 ns left gives 1 ms.
    return left > 0 ? (left + NANOSECONDS_PER_MILLISECOND - 1) / NANOSECONDS_PER_MILLISECOND : 0;
}
