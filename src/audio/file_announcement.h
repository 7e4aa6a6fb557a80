// The line a run into a file starts with. A recording prints it too, so that
// its picture stream is the file mode's byte for byte.
#pragma once
#include <cstdio>

inline constexpr char RADA_WAV_NAME[] = "rada.wav";

inline void announce_file_output() { std::printf("Passing beer to %s\n", RADA_WAV_NAME); }
