// The show's sound, 44100 frames a second, at the 48000 that Opus codes:
// 147 frames in become 160 out, each output sample a windowed-sinc blend
// of the 32 input samples around its moment, one table of phases made once.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int RESAMPLE_IN = 147;
inline constexpr int RESAMPLE_OUT = 160;
inline constexpr int RESAMPLE_HALF_TAPS = 16;

// Reads interleaved 16-bit stereo frames from a source that may end
// anywhere (silence after it), and gives float stereo frames at the new rate.
struct resampler {
    const int16_t* source = nullptr;
    uint64_t source_frames = 0;
    uint64_t produced = 0;  // output frames so far
};

void start_resampler(resampler& r, const int16_t* source, uint64_t source_frames);
// The next frame_count output frames, interleaved, scaled to -1..1.
void resample_next(resampler& r, float* out, size_t frame_count);
