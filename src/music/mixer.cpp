#include "music/mixer.h"

#include <cmath>

#include "common/time_grid.h"
#include "music/drum_loop.h"
#include "music/effects.h"
#include "music/random.h"
#include "music/sample_bank.h"
#include "music/song.h"
#include "music/voice.h"

namespace {

constexpr uint32_t COMB_DELAY_LEN = 318;         // 1/16 of a step
constexpr uint32_t BEAT_DELAY_LEN = 20352;       // 4 steps
constexpr uint32_t HALF_BEAT_DELAY_LEN = 10176;  // 2 steps
constexpr float COMB_FEEDBACK = 0.75f;
constexpr float BEAT_FEEDBACK = 0.45f;
constexpr float HALF_BEAT_FEEDBACK = 0.45f;
constexpr float VOCAL_GAIN = 1.5f;
constexpr double LFO_DIVISOR = 40000.0;
constexpr float SVF_FREQ_SCALE_START = 1.0f;
constexpr float SVF_DAMPING_START = 1.4f;

constexpr int32_t COMB_GATE_SEED_START = 1337;
constexpr int32_t BEAT_GATE_SEED_START = 99;
constexpr int32_t HALF_BEAT_GATE_SEED_START = 98;
constexpr int32_t FILTER_GATE_SEED_START = 333;

constexpr uint32_t STEP = uint32_t(STEP_SAMPLES);
constexpr uint32_t BAR = uint32_t(BAR_SAMPLES);
constexpr uint32_t HALF_PATTERN = uint32_t(HALF_PATTERN_SAMPLES);
constexpr uint32_t PATTERN = uint32_t(PATTERN_SAMPLES);

float comb_delay[COMB_DELAY_LEN];
float beat_delay[BEAT_DELAY_LEN];
float half_beat_delay[HALF_BEAT_DELAY_LEN];

int32_t comb_gate_seed = COMB_GATE_SEED_START;
int32_t beat_gate_seed = BEAT_GATE_SEED_START;
int32_t half_beat_gate_seed = HALF_BEAT_GATE_SEED_START;
int32_t filter_gate_seed = FILTER_GATE_SEED_START;

int32_t comb_gate = 0;
int32_t beat_gate = 0;
int32_t half_beat_gate = 0;
int32_t filter_gate = 0;

// The new cell value is rounded to float once, from the exact double sum.
void feed_ring(float* ring, uint32_t cell, float feedback, float input) {
    ring[cell] = float(double(ring[cell]) * double(feedback) + double(input));
}

}  // namespace

void mixer_start() {
    for (float& cell : comb_delay) cell = 0.0f;
    for (float& cell : beat_delay) cell = 0.0f;
    for (float& cell : half_beat_delay) cell = 0.0f;
    comb_gate_seed = COMB_GATE_SEED_START;
    beat_gate_seed = BEAT_GATE_SEED_START;
    half_beat_gate_seed = HALF_BEAT_GATE_SEED_START;
    filter_gate_seed = FILTER_GATE_SEED_START;
    comb_gate = beat_gate = half_beat_gate = filter_gate = 0;
    reset_effects();
    svf_freq_scale = SVF_FREQ_SCALE_START;
    svf_damping = SVF_DAMPING_START;
}

mixer_gate_state mixer_gates() {
    return {(comb_gate & 3) == 0, (beat_gate & 3) == 0, (half_beat_gate & 7) == 0,
            (filter_gate & 7) == 0};
}

bool mixer_next_value(uint32_t n, float* value) {
    const uint32_t bar_pos = n % BAR;
    const uint32_t bar_start = n - bar_pos;
    const uint32_t drum_index =
        (bar_start + uint32_t(beat_repeat_offset(int32_t(bar_pos)))) % PATTERN;
    const float drum = drum_loop[drum_index];
    float s = drum;

    feed_ring(comb_delay, n % COMB_DELAY_LEN, COMB_FEEDBACK, drum);
    feed_ring(beat_delay, n % BEAT_DELAY_LEN, BEAT_FEEDBACK, drum);
    feed_ring(half_beat_delay, n % HALF_BEAT_DELAY_LEN, HALF_BEAT_FEEDBACK, drum);

    // An open ring adds the cell the next frame overwrites: length - 1 frames old.
    if (n % STEP == 0) comb_gate = lcg_next(&comb_gate_seed);
    if ((comb_gate & 3) == 0) s = s + comb_delay[(n + 1) % COMB_DELAY_LEN];
    if (n % BAR == 0) beat_gate = lcg_next(&beat_gate_seed);
    if ((beat_gate & 3) == 0) s = s + beat_delay[(n + 1) % BEAT_DELAY_LEN];
    if (n % BAR == 0) half_beat_gate = lcg_next(&half_beat_gate_seed);
    if ((half_beat_gate & 7) == 0) s = s + half_beat_delay[(n + 1) % HALF_BEAT_DELAY_LEN];

    if (n % PATTERN == 0 && !advance_song()) return false;

    // The verse advances every frame, filtered or not.
    const float verse = clip_next_sample(voices[0]) * VOCAL_GAIN;
    if (n % HALF_PATTERN == 0) filter_gate = lcg_next(&filter_gate_seed);
    if ((filter_gate & 7) == 0) {
        const float cutoff = std::fabs(float(2.0 * std::sin(double(n) / LFO_DIVISOR)));
        s = s + svf_process(verse, cutoff);
    } else {
        s = s + verse;
    }

    // Scheduled from frame 0, not from the previous redraw.
    if (n % (uint32_t(effect_period) * STEP) == 0) redraw_effects();

    *value = s;
    return true;
}
