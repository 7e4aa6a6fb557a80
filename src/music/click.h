// The intro's typing click: bursts of silence, noise or a warbling tone.
#pragma once

#include "common/click_clock.h"

// The values of one burst of CLICK_BURST_FRAMES frames in the current intro
// mode, as the mixer hands back the song's; advances click_clock by as many.
void make_click_burst(float values[CLICK_BURST_FRAMES]);
