// The eight built-in recordings, decoded once at start-up.
#pragma once
#include <cstdint>
#include "common/sample_clip.h"

inline constexpr int VOICE_COUNT = 5;

// Slot 0 the verse, slots 1 to 4 the drum sounds.
extern sample_clip voices[VOICE_COUNT];
extern sample_clip number_words_clip;
extern sample_clip zero_word_clip;
extern sample_clip teen_words_clip;

void decode_all_clips();
// The zero word's clip decoded on its own for its length in samples, and
// not kept: what the captions need of the clips, in a process that plays
// nothing (the recorder, the channel).
int32_t zero_word_length();
// The shared scratch that decode_clip decodes into; decode_all_clips takes
// and releases it around its eight clips. Tools that decode clips of their
// own bracket their decode_clip calls with these.
void begin_clip_decoding();
void end_clip_decoding();
void decode_clip(const unsigned char* bytes, int32_t byte_count, sample_clip& clip);
