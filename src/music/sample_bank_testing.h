// The sample bank's steps, for its tests: the scratch's size, the conversions
// of one decoded sample, and where each embedded clip is decoded to.
#pragma once
#include <cstdint>

#include "assets/clips.h"
#include "music/sample_bank.h"

// Samples the scratch holds; a longer clip is cut there.
inline constexpr int32_t DECODE_SCRATCH_SAMPLES = 6000000;

// Where each embedded clip is decoded to, in the order of embedded_clips.
extern sample_clip* const clip_records[EMBEDDED_CLIP_COUNT];

// mad_fixed_t (28 fraction bits) to a rounded, saturated 16-bit sample.
int16_t fixed_to_s16(int32_t fixed);
void s16_to_float(const int16_t* input, int32_t count, float* output);
