// The real-time mixer: one value per main-loop frame.
#pragma once
#include <cstdint>

// Sets every ring, gate, generator state and effect back to its start value.
void mixer_start();

// Which delay lines, and whether the filter, are open for the latest frame.
struct mixer_gate_state {
    bool comb;
    bool beat;
    bool half_beat;
    bool filter;
};
mixer_gate_state mixer_gates();

// Computes frame n into *value; false when the song is over (no value).
bool mixer_next_value(uint32_t n, float* value);
