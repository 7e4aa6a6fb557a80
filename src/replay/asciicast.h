// Writing and reading asciicast v2 recordings: a JSON header line, then one
// JSON array per event, [time, code, data]. Times are counted in sound frames
// (SAMPLE_RATE a second) and printed as seconds with six decimals, so no
// float ever decides them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// {"version": 2, ...}: no idle_time_limit, which would make players cut the
// pauses and drift from the sound.
std::string cast_header_line(int width, int height, std::string_view title);
// Seconds with six decimals, rounded to the nearest microsecond.
std::string cast_time(uint64_t frames);
// An "o" event; each LF becomes CR LF, as a terminal's output processing makes it.
std::string cast_output_line(uint64_t frames, std::string_view bytes);
std::string cast_marker_line(uint64_t frames, std::string_view label);

struct cast_event {
    int64_t microseconds = 0;
    std::string code;
    std::string data;
};

struct cast_recording {
    int width = 0;
    int height = 0;
    std::vector<cast_event> events;
};

// The nearest sound frame to an event's time; exact for times cast_time wrote.
uint64_t frames_at(int64_t microseconds);
// Parses a recording in the form this program writes (and any asciicast v2
// whose header gives width and height first-level); false on anything else,
// with the reason in error.
bool parse_cast(std::string_view text, cast_recording& recording, std::string& error);
