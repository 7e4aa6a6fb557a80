#include "channel/air.h"

#include <ctime>

#include "common/time_grid.h"
#include "replay/air_schedule.h"

namespace {

const timeline* aired = nullptr;
int64_t epoch = 0;
uint64_t period = 1;

int64_t current_airing = 0;
uint64_t current_position = 0;
size_t events_due = 0;
terminal_screen screen = blank_terminal_screen();

std::string redraw;
bool redraw_current = false;

constexpr char CLEAR_SCREEN[] = "\x1b[H\x1b[2J";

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
    move_to(redraw, screen.saved_row, screen.saved_column);
    redraw += "\x1b[s";
    move_to(redraw, screen.row, screen.column);
    redraw_current = true;
    static_assert(sizeof CLEAR_SCREEN - 1 <= 8);
}

}  // namespace

air_moment air_moment_at(int64_t unix_seconds, int64_t nanoseconds, int64_t epoch_seconds, uint64_t period_frames) {
    air_moment moment;
    moment.position = air_position(unix_seconds, nanoseconds, epoch_seconds, period_frames);
    // The airing's number: the frames since the epoch, less the position, are whole periods.
    const __int128 frames = __int128(unix_seconds - epoch_seconds) * SAMPLE_RATE + nanoseconds * SAMPLE_RATE / 1'000'000'000;
    const __int128 whole = frames - __int128(moment.position);
    moment.airing = int64_t(whole / __int128(period_frames));
    return moment;
}

void start_air(const timeline& new_timeline, int64_t epoch_seconds) {
    aired = &new_timeline;
    epoch = epoch_seconds;
    period = air_period_frames(new_timeline.show_frames);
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

const std::string& air_redraw() {
    if (!redraw_current) make_redraw();
    return redraw;
}

int64_t next_event_unix_ns() {
    const uint64_t next_frame =
        events_due < aired->events.size() ? aired->events[events_due].frame : period;  // the next airing's start
    const __int128 frames = __int128(current_airing) * __int128(period) + __int128(next_frame);
    // Rounded up, so the event's frame has surely come when the timer fires.
    const __int128 since_epoch = (frames * 1'000'000'000 + SAMPLE_RATE - 1) / SAMPLE_RATE;
    return int64_t(__int128(epoch) * 1'000'000'000 + since_epoch);
}
