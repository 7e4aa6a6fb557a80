/*
 * Remaps positions within a bar and filters samples. A redraw picks the table entries that the
 * beat repeat reads, while the filter carries its two integrators from one sample to the next, so
 * samples must arrive in order.
 */
#include "music/effects.h"

#include "common/time_grid.h"
#include "music/effects_testing.h"
#include "music/random.h"

int32_t effect_table[EFFECT_ENTRIES];
int32_t effect_period = EFFECT_PERIOD_START;
float svf_freq_scale = 0.0f;
float svf_damping = 0.0f;
float svf_band = 0.0f;
float svf_low = 0.0f;

namespace {

constexpr int BAR_FRACTION_BITS = 16;
constexpr double BAR_FRACTION_WHOLE = 65535.0;
constexpr int32_t EFFECT_PICK_SEED_START = 0;
constexpr int32_t EFFECT_PERIOD_SEED_START = 366;
constexpr int32_t EFFECT_PERIOD_MAX = 64;

int32_t effect_pick_seed = EFFECT_PICK_SEED_START;
int32_t effect_period_seed = EFFECT_PERIOD_SEED_START;

}  // namespace

void reset_effects() {
    for (int32_t& entry : effect_table) entry = 0;
    effect_period = EFFECT_PERIOD_START;
    effect_pick_seed = EFFECT_PICK_SEED_START;
    effect_period_seed = EFFECT_PERIOD_SEED_START;
    svf_band = 0.0f;
    svf_low = 0.0f;
}

int32_t beat_repeat_offset(int32_t bar_pos) {
    int32_t bits = int32_t((double(bar_pos) / double(BAR_SAMPLES)) * BAR_FRACTION_WHOLE);
    int32_t enabled = 0;
    for (int i = 0; i < BAR_FRACTION_BITS; ++i)
        if (effect_table[i] == 1) enabled |= int32_t(1) << i;
    const bool triggered = (bits & enabled) != 0;
    // One hit sets all enabled bits. With entries 14 and 15 set, position 40960 gives 0x80CD,
    // becomes 0xC0CD and returns 61311.
    if (triggered) bits |= enabled;
    if (triggered && effect_table[EFFECT_RESET_ENTRY] == 1) bits = 0;
    return int32_t((double(bits) / BAR_FRACTION_WHOLE) * double(BAR_SAMPLES));
}

float svf_process(float input, float cutoff) {
    // A cutoff of 1.25 means high-pass at 0.25; 1.0 is still low-pass.
    const bool high_pass = cutoff > 1.0f;
    const float f = high_pass ? cutoff - 1.0f : cutoff;
    const float g = svf_freq_scale * f;
    // Uses the previous sample's band; the band is updated only after high is known.
    const float low = svf_band * g + svf_low;
    const float high = input - low - svf_damping * svf_band;
    svf_band = g * high + svf_band;
    svf_low = low;
    return high_pass ? high : low;
}

void redraw_effects() {
    for (int32_t& entry : effect_table) entry = 0;
    // Both draws may hit the same entry, leaving just one set. Entries 16, 18 and 19 change
    // nothing in the repeat.
    effect_table[lcg_next(&effect_pick_seed) % EFFECT_ENTRIES] = 1;
    effect_table[lcg_next(&effect_pick_seed) % EFFECT_ENTRIES] = 1;
    effect_period = lcg_next(&effect_period_seed) % EFFECT_PERIOD_MAX + 1;
}
