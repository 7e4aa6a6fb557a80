/*
 * Parses a bounded decimal epoch and leaves seconds unwritten on failure.
 */
#include "schedule/air_schedule.h"

#include <cerrno>
#include <cstdlib>

bool parse_epoch_seconds(const char* text, int64_t& seconds) {
    char* end = nullptr;
    // strtoll never clears errno, so a stale error would reject good input.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || value < -EPOCH_LIMIT_SECONDS || value > EPOCH_LIMIT_SECONDS)
        return false;
    seconds = value;
    return true;
}
