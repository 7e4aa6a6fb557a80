// The screens of a recording: the recorder's terminal run over its events
// once, keeping the screen after every moment that changed it. A player then
// only shows the screen for the time, and never interprets the stream itself.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "replay/asciicast.h"
#include "replay/terminal_screen.h"

struct screen_track {
    // The sound frame from which each screen shows, rising; the first is 0.
    std::vector<uint32_t> frames;
    // The screens back to back, RECORDING_CELLS characters each, row by row.
    std::vector<char> cells;
};

// Every event stamped at the same frame makes one screen, the state after the
// last of them; an event that changes nothing makes none.
screen_track make_screen_track(const cast_recording& cast);
size_t screen_count(const screen_track& track);
// The screen shown at a sound frame: the last one stamped at or before it.
size_t screen_at(const screen_track& track, uint64_t frame);
std::string_view screen_cells(const screen_track& track, size_t index);
