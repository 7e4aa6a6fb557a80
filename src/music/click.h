// The intro's typing click: bursts of silence, noise or a warbling tone.
#pragma once

#include "common/click_clock.h"

// Plays one burst of CLICK_BURST_FRAMES frames in the current intro mode and
// advances click_clock by as many.
void play_click_burst();
