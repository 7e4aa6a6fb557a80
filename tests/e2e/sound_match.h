// Telling whether a recording is a given piece of sound: the recording went
// through a sound server, so it is compared by correlation after alignment,
// never byte for byte.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Frames of 16-bit little-endian stereo bytes (from byte offset on, at most
// max_frames), each frame as the mean of its two channels.
std::vector<float> stereo_frames(const std::string& bytes, size_t offset, size_t max_frames);

// Cosine similarity of a[0..n) and b[0..n); 0 when either is silent.
double similarity(const float* a, const float* b, size_t n);
double energy(const float* a, size_t n);

struct alignment {
    long lag = -1;              // recording[lag + k] lines up with window[k]
    double similarity = 0.0;
};

// The lag in [min_lag, max_lag] at which the window best matches the recording.
alignment best_alignment(const std::vector<float>& window, const std::vector<float>& recording,
                         long min_lag, long max_lag);
