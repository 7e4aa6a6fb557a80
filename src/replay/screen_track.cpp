/*
 * Replays a recording's output events through one terminal and keeps a copy of the screen each
 * time a frame ends with different cells. Start frames and cells lie in two parallel arrays, so
 * entry i of the one belongs to block i of the other. Lookup is then a binary search by frame
 * followed by a slice of the cells.
 */
#include "replay/screen_track.h"

#include <algorithm>
#include <cstring>

namespace {

void add_screen(screen_track& track, uint32_t frame, const terminal_screen& screen) {
    track.frames.push_back(frame);
    track.cells.insert(track.cells.end(), screen.cells.begin(), screen.cells.end());
}

// Needs at least one screen in the track, which the blank one added at frame 0 guarantees.
bool same_as_last(const screen_track& track, const terminal_screen& screen) {
    return std::memcmp(track.cells.data() + track.cells.size() - RECORDING_CELLS, screen.cells.data(), RECORDING_CELLS) == 0;
}

}  // namespace

screen_track make_screen_track(const cast_recording& cast) {
    screen_track track;
    terminal_screen screen = blank_terminal_screen();
    add_screen(track, 0, screen);
    for (size_t i = 0; i < cast.events.size(); ++i) {
        const cast_event& event = cast.events[i];
        if (event.code != "o") continue;
        feed_terminal(screen, event.data);
        const uint64_t frame = frames_at(event.microseconds);
        // Looks ahead past markers at the same frame for another output event. With output, marker
        // and output all at frame 2048, the first output is fed but not kept. This relies on
        // events being in time order.
        const bool more_at_this_frame = [&] {
            for (size_t j = i + 1; j < cast.events.size(); ++j) {
                if (frames_at(cast.events[j].microseconds) != frame) return false;
                if (cast.events[j].code == "o") return true;
            }
            return false;
        }();
        // The comparison is with the last screen kept, so a change undone within the same frame
        // adds nothing.
        if (more_at_this_frame || same_as_last(track, screen)) continue;
        if (frame == track.frames.back()) {
            // The blank start replaced by what is there from the first frame.
            std::copy(screen.cells.begin(), screen.cells.end(), track.cells.end() - RECORDING_CELLS);
        } else {
            add_screen(track, uint32_t(frame), screen);
        }
    }
    return track;
}

size_t screen_count(const screen_track& track) { return track.frames.size(); }

// Finds the first start after the frame and steps back one: with starts 0, 2048 and 4096, frame
// 3000 gives index 1. The start at 0 keeps the subtraction from going below zero.
size_t screen_at(const screen_track& track, uint64_t frame) {
    const auto after = std::upper_bound(track.frames.begin(), track.frames.end(), frame);
    return size_t(after - track.frames.begin()) - 1;
}

// The view points into the track, so it must not outlive the track's cells; index must be below
// screen_count.
std::string_view screen_cells(const screen_track& track, size_t index) {
    return std::string_view(track.cells.data() + index * RECORDING_CELLS, RECORDING_CELLS);
}
