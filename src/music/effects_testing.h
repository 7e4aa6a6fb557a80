// The effects' state, for their tests: the table of enabled beat-repeat bits
// and the filter's two integrators.
#pragma once
#include <cstdint>

#include "music/effects.h"

inline constexpr int EFFECT_ENTRIES = 20;
// When this entry is set, a triggered repeat jumps back to the bar's start.
inline constexpr int EFFECT_RESET_ENTRY = 17;

extern int32_t effect_table[EFFECT_ENTRIES];
extern float svf_band;
extern float svf_low;
