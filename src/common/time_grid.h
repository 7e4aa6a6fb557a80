// The song's time grid, in sample frames at 44100 per second (130 beats a
// minute in sixteenth-note steps).
#pragma once
#include <cstdint>

inline constexpr int32_t SAMPLE_RATE = 44100;
inline constexpr int32_t STEP_SAMPLES = 5088;
inline constexpr int32_t BAR_SAMPLES = 16 * STEP_SAMPLES;          // 81408
inline constexpr int32_t HALF_PATTERN_SAMPLES = 32 * STEP_SAMPLES; // 162816
inline constexpr int32_t PATTERN_SAMPLES = 64 * STEP_SAMPLES;      // 325632
inline constexpr int32_t SONG_PATTERNS = 99;
// The song's whole sound: every pattern once.
inline constexpr uint32_t SONG_FRAMES = uint32_t(SONG_PATTERNS) * uint32_t(PATTERN_SAMPLES);
// The main loop shows one picture every this many frames.
inline constexpr int32_t PICTURE_INTERVAL = 2048;
