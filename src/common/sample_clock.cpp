/*
 * Constant-initialised to frame 0, so it is readable before any constructor runs.
 */
#include "common/sample_clock.h"

std::atomic<uint32_t> sample_clock{0};
