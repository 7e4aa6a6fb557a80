// Beat repeat and the state-variable filter.
#pragma once
#include <cstdint>

inline constexpr int EFFECT_ENTRIES = 20;
inline constexpr int EFFECT_RESET_ENTRY = 17;
inline constexpr int32_t EFFECT_PERIOD_START = 64;

extern int32_t effect_table[EFFECT_ENTRIES];
extern int32_t effect_period;
extern float svf_freq_scale;
extern float svf_damping;
extern float svf_band;
extern float svf_low;

// Back to the start state: table clear, period 64, both draw states at their
// seeds, filter state 0.0. The filter parameters are the mixer's to set.
void reset_effects();

int32_t beat_repeat_offset(int32_t bar_pos);
float svf_process(float input, float cutoff);
void redraw_effects();
