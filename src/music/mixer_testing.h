// What the mixer's tests look at besides the values: the gates of the latest
// frame. The show itself never asks.
#pragma once
#include "music/mixer.h"

// Which delay lines, and whether the filter, are open for the latest frame.
struct mixer_gate_state {
    bool comb;
    bool beat;
    bool half_beat;
    bool filter;
};
mixer_gate_state mixer_gates();
