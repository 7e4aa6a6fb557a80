// The show's one flow of control: command line, start-up order, main loop.
#pragma once
#include <cstdint>

// Index of the main loop's frame being produced; all ones once the song has
// been played to its end.
extern uint32_t sample_clock;

inline constexpr uint32_t SAMPLE_CLOCK_SONG_OVER = 0xFFFFFFFFu;
inline constexpr uint32_t PICTURE_INTERVAL = 2048;

// True when the first argument is exactly "-d".
bool parse_file_mode(int argc, char** argv);

// Runs the whole show; ends the process, never returns.
[[noreturn]] void run_show(int argc, char** argv);
