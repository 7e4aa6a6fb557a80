// The drum pattern, rendered once into one pattern of samples.
#pragma once
#include "common/time_grid.h"

extern float drum_loop[PATTERN_SAMPLES];

void prerender_drum_loop();
