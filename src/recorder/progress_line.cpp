/*
 * Prints progress and error messages on standard error; line_open tells both whether a newline is
 * still owed. A caller passes the value from start_progress to show_progress and at last to
 * end_progress, and off a terminal those two return at once.
 */
#include "recorder/progress_line.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr double SECONDS_BETWEEN_SHOWS = 0.25;
// A progress line has been printed and not ended yet.
bool line_open = false;

double seconds_now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void print(const progress_line& line, double done, double now) {
    // The time left assumes the pace so far: a quarter done in 30 seconds gives 30 * 0.75 / 0.25 =
    // 90, shown as 1:30. Up to 0.001 done it is 0, which also avoids dividing by zero.
    const double left = done > 0.001 ? (now - line.started) * (1.0 - done) / done : 0.0;
    std::fprintf(stderr, "\rbeertv-record: %s %3d%%, %d:%02d left ", line.what, int(done * 100.0), int(left) / 60,
                 int(left) % 60);
    std::fflush(stderr);
    line_open = true;
}

}  // namespace

progress_line start_progress(const char* what) {
    progress_line line;
    line.what = what;
    line.on_terminal = isatty(STDERR_FILENO) == 1;
    line.started = seconds_now();
    return line;
}

void show_progress(progress_line& line, double done) {
    if (!line.on_terminal) return;
    const double now = seconds_now();
    if (line.last_shown >= 0 && now - line.last_shown < SECONDS_BETWEEN_SHOWS) return;
    line.last_shown = now;
    print(line, done, now);
}

void end_progress(progress_line& line, bool complete) {
    if (!line.on_terminal) return;
    if (complete) print(line, 1.0, seconds_now());
    if (line_open) std::fputs("\n", stderr);
    line_open = false;
}

void report_error(const std::string& message) {
    if (line_open) std::fputs("\n", stderr);
    line_open = false;
    std::fprintf(stderr, "beertv-record: %s\n", message.c_str());
}
