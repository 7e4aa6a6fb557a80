// A decoded recording that is also a one-shot player.
#pragma once
#include <cstdint>

inline constexpr float CLIP_STOPPED = -1.0f;

struct sample_clip {
    int32_t length = 0;
    float position = CLIP_STOPPED;
    float step = 0.0f;
    float* samples = nullptr;
};
