// The line a run into rada.wav starts with.
#pragma once
#include <cstdio>

inline constexpr char RADA_WAV_NAME[] = "rada.wav";

inline void announce_file_output() { std::printf("Passing beer to %s\n", RADA_WAV_NAME); }
