// Playing a clip: trigger at one of two rates, one sample per frame.
#pragma once
#include "common/sample_clip.h"

// 1.0 and the float nearest 1.12 (1.96 semitones up).
inline constexpr float PITCH_STEPS[2] = {1.0f, 1.12f};

void clip_trigger(int pitch_index, sample_clip& clip);
float clip_next_sample(sample_clip& clip);
