/*
 * Turns clock time into an airing and a position, and replays the aired stream into a terminal
 * screen up to that position. Each thread must call start_air first, since the other calls read
 * the timeline it stores. Advancing feeds the screen only the bytes of newly due events and marks
 * the cached redraw stale; the redraw is built again when next asked for. The caption track is the
 * one state shared by all threads.
 */
#include "channel/air.h"

#include <ctime>

namespace {

// Each event loop has an air of its own, moved by its own timer.
thread_local const timeline* aired = nullptr;
thread_local int64_t epoch = 0;
thread_local uint64_t period = 1;

thread_local int64_t current_airing = 0;
thread_local uint64_t current_position = 0;
// Both the number of events already fed to the screen and the index of the next one.
thread_local size_t events_due = 0;
thread_local terminal_screen screen = blank_terminal_screen();

thread_local std::string redraw;
thread_local bool redraw_current = false;

// One track for every loop, set before they start.
const caption_track* captions = nullptr;

constexpr char CLEAR_SCREEN[] = "\x1b[H\x1b[2J";

// Takes zero-based places; the terminal counts from one, so row 0, column 4 becomes "1;5".
void move_to(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(column + 1);
    out += 'H';
}

void make_redraw() {
    redraw.clear();
    redraw += CLEAR_SCREEN;
    for (int row = 0; row < RECORDING_ROWS; ++row) {
        std::string_view line(screen.cells.data() + row * RECORDING_COLUMNS, RECORDING_COLUMNS);
        const size_t end = line.find_last_not_of(' ');
        if (end == std::string_view::npos) continue;
        const size_t start = line.find_first_not_of(' ');
        move_to(redraw, row, int(start));
        redraw += line.substr(start, end + 1 - start);
    }
    // The save sequence stores wherever the cursor is, so the saved corner must come before the
    // final cursor move.
    move_to(redraw, screen.saved_row, screen.saved_column);
    redraw += "\x1b[s";
    move_to(redraw, screen.row, screen.column);
    redraw_current = true;
    static_assert(sizeof CLEAR_SCREEN - 1 <= 8);
}

}  // namespace

void start_air(const timeline& new_timeline, int64_t epoch_seconds) {
    aired = &new_timeline;
    epoch = epoch_seconds;
    period = air_period_frames(new_timeline.show_frames);
    // No real airing matches this, so the first advance starts from a blank screen.
    current_airing = INT64_MIN;
    advance_air_to_now();
}

uint64_t air_period() { return period; }

void advance_air_to_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    advance_air(air_moment_at(now.tv_sec, now.tv_nsec, epoch, period));
}

void advance_air(air_moment moment) {
    // A position that went back within the same airing also starts over, because the screen cannot
    // be unfed.
    if (moment.airing != current_airing || moment.position < current_position) {
        current_airing = moment.airing;
        events_due = 0;
        screen = blank_terminal_screen();
        redraw_current = false;
    }
    current_position = moment.position;
    const size_t first = events_due;
    while (events_due < aired->events.size() && aired->events[events_due].frame <= moment.position) ++events_due;
    if (events_due != first) {
        const uint32_t from = aired->start_of(first);
        feed_terminal(screen, std::string_view(aired->stream).substr(from, air_due_end() - from));
        redraw_current = false;
    }
}

const timeline& aired_timeline() { return *aired; }
int64_t air_airing() { return current_airing; }
uint64_t air_current_position() { return current_position; }
size_t air_events_due() { return events_due; }
uint32_t air_due_end() { return events_due == 0 ? 0 : aired->events[events_due - 1].end; }
const terminal_screen& air_screen() { return screen; }

void set_air_captions(const caption_track* track) { captions = track; }

int air_caption_index() {
    if (captions == nullptr) return -1;
    // The last cue that starts at or before the air position, if it lasts.
    int low = 0, high = captions->count;
    // Ends with low as the count of cues already started. With starts 100, 200, 300 and position
    // 250, low becomes 2, so cue 1 is the candidate.
    while (low < high) {
        const int middle = (low + high) / 2;
        if (captions->cues[size_t(middle)].start_frame <= current_position) low = middle + 1; else high = middle;
    }
    if (low == 0 || current_position >= captions->cues[size_t(low - 1)].end_frame) return -1;
    return low - 1;
}

const caption_cue& air_caption(int index) { return captions->cues[size_t(index)]; }

// The reference is to this thread's one buffer, which a later call may rewrite.
const std::string& air_redraw() {
    if (!redraw_current) make_redraw();
    return redraw;
}

int64_t next_event_unix_ns() {
    const uint64_t next_frame =
        events_due < aired->events.size() ? aired->events[events_due].frame : period;  // the next airing's start
    return air_unix_ns(current_airing, next_frame, epoch, period);
}
