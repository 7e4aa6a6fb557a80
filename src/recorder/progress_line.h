// How far a long step is, on one line of standard error rewritten in place:
// the share done and the time left. Only when standard error is a terminal.
// Messages go through report_error, which never appends to that line.
#pragma once
#include <string>

struct progress_line {
    const char* what = "";
    bool on_terminal = false;
    double started = 0;
    double last_shown = -1;
};

progress_line start_progress(const char* what);
// At most a few times a second; done is from 0 to 1.
void show_progress(progress_line& line, double done);
// The last state (100% when complete) and the end of the line.
void end_progress(progress_line& line, bool complete);
// "beertv-record: " and the message on a line of its own, below a progress
// line left unfinished.
void report_error(const std::string& message);
