/*
 * Turns a frame number into one output value by mixing the drum loop, three feedback rings fed
 * from it, and the verse in voices[0]. The rings are fed on every frame, but randomly drawn gates
 * decide whether each is heard and whether the verse passes through the filter. Rings, gates and
 * generator states persist between calls, so after mixer_start the frames must be asked for in
 * order from 0, without gaps. The first frame of a pattern also moves the countdown on, which can
 * end the song.
 */
#include "music/mixer.h"

#include <cmath>

#include "common/time_grid.h"
#include "music/drum_loop.h"
#include "music/effects.h"
#include "music/mixer_testing.h"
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

// Each gate has its own generator state, so the more frequent comb draws do not shift the others.
// From 1337 the first draw is 4404, a multiple of 4, so the comb is open at frame 0; from 99 it is
// 361, which leaves the beat ring closed.
constexpr int32_t COMB_GATE_SEED_START = 1337;
constexpr int32_t BEAT_GATE_SEED_START = 99;
constexpr int32_t HALF_BEAT_GATE_SEED_START = 98;
constexpr int32_t FILTER_GATE_SEED_START = 333;

// A gate is open while these bits of its latest draw are all clear: one draw
// in four for the comb and the beat ring, one in eight for the others.
constexpr int32_t COMB_GATE_MASK = 3;
constexpr int32_t BEAT_GATE_MASK = 3;
constexpr int32_t HALF_BEAT_GATE_MASK = 7;
constexpr int32_t FILTER_GATE_MASK = 7;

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

bool gate_open(int32_t gate, int32_t mask) { return (gate & mask) == 0; }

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
    // Zero passes every mask and so counts as open, but frame 0 draws each gate anew before
    // testing it.
    comb_gate = beat_gate = half_beat_gate = filter_gate = 0;
    reset_effects();
    svf_freq_scale = SVF_FREQ_SCALE_START;
    svf_damping = SVF_DAMPING_START;
}

mixer_gate_state mixer_gates() {
    return {gate_open(comb_gate, COMB_GATE_MASK), gate_open(beat_gate, BEAT_GATE_MASK),
            gate_open(half_beat_gate, HALF_BEAT_GATE_MASK), gate_open(filter_gate, FILTER_GATE_MASK)};
}

bool mixer_next_value(uint32_t n, float* value) {
    const uint32_t bar_pos = n % BAR_SAMPLES;
    const uint32_t bar_start = n - bar_pos;
    const uint32_t drum_index =
        (bar_start + uint32_t(beat_repeat_offset(int32_t(bar_pos)))) % PATTERN_SAMPLES;
    const float drum = drum_loop[drum_index];
    float s = drum;

    // The rings take the plain drum, not s, so no echo feeds another ring. Feeding them behind
    // closed gates lets a gate open onto echoes already ringing.
    feed_ring(comb_delay, n % COMB_DELAY_LEN, COMB_FEEDBACK, drum);
    feed_ring(beat_delay, n % BEAT_DELAY_LEN, BEAT_FEEDBACK, drum);
    feed_ring(half_beat_delay, n % HALF_BEAT_DELAY_LEN, HALF_BEAT_FEEDBACK, drum);

    // An open ring adds the cell the next frame overwrites: length - 1 frames old.
    if (n % STEP_SAMPLES == 0) comb_gate = lcg_next(&comb_gate_seed);
    if (gate_open(comb_gate, COMB_GATE_MASK)) s = s + comb_delay[(n + 1) % COMB_DELAY_LEN];
    if (n % BAR_SAMPLES == 0) beat_gate = lcg_next(&beat_gate_seed);
    if (gate_open(beat_gate, BEAT_GATE_MASK)) s = s + beat_delay[(n + 1) % BEAT_DELAY_LEN];
    if (n % BAR_SAMPLES == 0) half_beat_gate = lcg_next(&half_beat_gate_seed);
    if (gate_open(half_beat_gate, HALF_BEAT_GATE_MASK)) s = s + half_beat_delay[(n + 1) % HALF_BEAT_DELAY_LEN];

    // Must come before the verse is read below, because it cuts in the new number words and
    // rewinds voices[0]. On false, *value stays unwritten; counting down from 99, that is the
    // hundredth call.
    if (n % PATTERN_SAMPLES == 0 && !advance_song()) return false;

    // The verse advances every frame, filtered or not.
    const float verse = clip_next_sample(voices[0]) * VOCAL_GAIN;
    if (n % HALF_PATTERN_SAMPLES == 0) filter_gate = lcg_next(&filter_gate_seed);
    if (gate_open(filter_gate, FILTER_GATE_MASK)) {
        // The folded sine sweeps the cutoff between 0 and 2, from 0 at frame 0 to its first peak
        // near frame 62832.
        const float cutoff = std::fabs(float(2.0 * std::sin(double(n) / LFO_DIVISOR)));
        s = s + svf_process(verse, cutoff);
    } else {
        s = s + verse;
    }

    // Scheduled from frame 0, not from the previous redraw.
    if (n % (uint32_t(effect_period) * STEP_SAMPLES) == 0) redraw_effects();

    *value = s;
    return true;
}
