// The real-time mixer: one value per main-loop frame.
#pragma once
#include <cstdint>

// Sets every ring, gate, generator state and effect back to its start value.
void mixer_start();

// Computes frame n into *value; false when the song is over (no value).
bool mixer_next_value(uint32_t n, float* value);
