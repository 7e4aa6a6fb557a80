// Beat repeat and the state-variable filter.
#pragma once
#include <cstdint>

inline constexpr int32_t EFFECT_PERIOD_START = 64;

// Steps between two redraws of the effect table.
extern int32_t effect_period;
// The filter's parameters, set by the mixer.
extern float svf_freq_scale;
extern float svf_damping;

// Back to the start state: table clear, period 64, both draw states at their
// seeds, filter state 0.0. The filter parameters are the mixer's to set.
void reset_effects();

int32_t beat_repeat_offset(int32_t bar_pos);
float svf_process(float input, float cutoff);
void redraw_effects();
