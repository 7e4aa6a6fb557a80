// The intro's typing click: bursts of silence, noise or a warbling tone.
#pragma once
#include <cstdint>

inline constexpr int32_t CLICK_BURST_FRAMES = 1024;

extern int32_t click_clock;

void play_click_burst();
