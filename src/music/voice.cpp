#include "music/voice.h"

#include <cstdint>

void clip_trigger(int pitch_index, sample_clip& clip) {
    clip.position = 0.0f;
    clip.step = PITCH_STEPS[pitch_index];
}

float clip_next_sample(sample_clip& clip) {
    if (clip.position == CLIP_STOPPED) return 0.0f;
    // A position of exactly `length` (every clip at step 1.0 gets there) is
    // one past the last sample: that last call plays silence, then stops.
    const int32_t index = int32_t(clip.position);
    const float sample = index < clip.length ? clip.samples[index] : 0.0f;
    clip.position = clip.position + clip.step;
    if (clip.position > float(clip.length)) clip.position = CLIP_STOPPED;
    return sample;
}
