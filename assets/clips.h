// The eight recordings, embedded in the program as MPEG-1 Layer III bytes,
// in decode order: verse, voice2, voice3, accent, voice5, number_words,
// zero_word, teen_words.
#pragma once
#include <cstdint>

inline constexpr int EMBEDDED_CLIP_COUNT = 8;

struct embedded_clip {
    const char* name;
    const unsigned char* bytes;
    int32_t byte_count;
};

extern const embedded_clip embedded_clips[EMBEDDED_CLIP_COUNT];
