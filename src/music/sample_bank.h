// The eight built-in recordings, decoded once at start-up.
#pragma once
#include <cstdint>
#include "common/sample_clip.h"

inline constexpr int VOICE_COUNT = 5;
inline constexpr int32_t DECODE_SCRATCH_SAMPLES = 6000000;

// Slot 0 the verse, slots 1 to 4 the drum sounds.
extern sample_clip voices[VOICE_COUNT];
extern sample_clip number_words_clip;
extern sample_clip zero_word_clip;
extern sample_clip teen_words_clip;

void decode_all_clips();
// The shared scratch that decode_clip decodes into; decode_all_clips takes
// and releases it around its eight clips. Tools that decode clips of their
// own bracket their decode_clip calls with these.
void begin_clip_decoding();
void end_clip_decoding();
void decode_clip(const unsigned char* bytes, int32_t byte_count, sample_clip& clip);
// mad_fixed_t (28 fraction bits) to a rounded, saturated 16-bit sample.
int16_t fixed_to_s16(int32_t fixed);
void s16_to_float(const int16_t* input, int32_t count, float* output);
