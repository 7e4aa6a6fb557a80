// The intro's clock: frames of click sound played so far. The click advances
// it burst by burst; the intro's pictures and messages are timed by it.
#pragma once
#include <cstdint>

inline constexpr int32_t CLICK_BURST_FRAMES = 1024;

extern int32_t click_clock;
