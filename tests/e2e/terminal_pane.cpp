/*
 * Drives a program inside a private tmux server and checks the screen it draws against the
 * television art. A tmux_session sends keys, resizes the window and turns tmux's printed output
 * into a pane of equally wide rows, which the tally and picture functions then read by frame
 * coordinates counted from 1. A sound_pipe sets the program's pace: it must exist before the
 * program opens that path, and the program can get no further than the pipe's capacity beyond what
 * take_until has read.
 */
#include "terminal_pane.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "assets/television_art.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/wait_until.h"

using namespace std::chrono_literals;

char art(int x, int y) { return television_art_at(x, y); }
// The bounds are inclusive, giving 49 columns by 14 rows, or 686 cells; the loops in
// highlights_shown and picture_of repeat these numbers and must change with them.
bool in_picture(int x, int y) { return x >= 5 && x <= 53 && y >= 3 && y <= 16; }
bool is_highlight(int x, int y) { return in_picture(x, y) && art(x, y) != ' '; }

std::string pane::text() const {
    std::string all;
    for (const std::string& r : rows) all += r + "|\n";
    return all;
}

// Needs a pane whose top was found and which has room for the whole frame below it, because
// frame_cell indexes the rows without a check.
frame_tally tally_outside_picture(const pane& p, char knob) {
    frame_tally t;
    for (int y = 1; y <= TELEVISION_ROWS; ++y)
        for (int x = 1; x <= TELEVISION_COLUMNS; ++x) {
            if (in_picture(x, y)) continue;
            const char expected = (x == KNOB_COLUMN && y == KNOB_ROW && knob != 0) ? knob : art(x, y);
            const char seen = p.frame_cell(x, y);
            // A blank cell counts as neither typed nor wrong, so a half-typed frame has a low
            // typed count but no errors; a character where the art is blank is wrong.
            if (expected != ' ' && seen == expected)
                ++t.typed;
            else if (seen != ' ' && t.wrong++ == 0)
                t.first_wrong = "column " + std::to_string(x) + " row " + std::to_string(y) + ": '" + seen + "'";
        }
    return t;
}

int highlights_shown(const pane& p) {
    int shown = 0;
    for (int y = 3; y <= 16; ++y)
        for (int x = 5; x <= 53; ++x)
            if (is_highlight(x, y) && p.frame_cell(x, y) == art(x, y)) ++shown;
    return shown;
}

// Cells are joined in a fixed order, row by row, so two captures show the same picture exactly
// when their strings are equal.
std::string picture_of(const pane& p) {
    std::string cells;
    for (int y = 3; y <= 16; ++y)
        for (int x = 5; x <= 53; ++x)
            if (!is_highlight(x, y)) cells += p.frame_cell(x, y);
    return cells;
}

tmux_session::tmux_session(const std::string& directory, const std::string& command, int columns, int rows)
    : directory_(directory), columns_(columns), rows_(rows) {
    tmux_ = find_program("tmux");
    socket_ = directory + "/tmux.socket";
    // With the status line off the pane gets every row of the window, and remain-on-exit keeps its
    // last screen readable after the command has ended.
    write_file(directory + "/tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
    if (tmux_.empty()) return;
    started_ = run({"-f", directory + "/tmux.conf", "new-session", "-d", "-x", std::to_string(columns), "-y",
                    std::to_string(rows), "-s", "show", command});
}

tmux_session::~tmux_session() {
    if (started_) run({"kill-server"});
}

pane tmux_session::capture() {
    pane p;
    child_setup setup;
    setup.argv = {tmux_, "-S", socket_, "capture-pane", "-p", "-t", "show"};
    // An entry without '=' unsets that variable, so a test run from inside tmux does not pass its
    // own session on.
    setup.environment = {"TMUX"};
    setup.stdout_path = directory_ + "/capture.txt";
    run_to_end(setup, 10s);
    const std::string text = read_file(directory_ + "/capture.txt");
    size_t start = 0;
    while (start < text.size() && p.rows.size() < size_t(rows_)) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        p.rows.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Missing rows are added and short ones padded, so that frame_cell can index any column up to
    // columns_ even where tmux printed less.
    p.rows.resize(size_t(rows_));
    for (std::string& r : p.rows) r.resize(size_t(columns_), ' ');
    for (int i = 0; i < rows_; ++i)
        if (p.rows[size_t(i)].starts_with("Passing beer to rada.wav")) p.top = i;
    return p;
}

// Two equal captures in a row, 100 ms apart, count as settled; after 100 tries, at least 10 s, the
// latest capture is returned even if it still changes.
pane tmux_session::settled_capture() {
    pane last = capture();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(100ms);
        pane now = capture();
        if (now.rows == last.rows) return now;
        last = now;
    }
    return last;
}

bool tmux_session::send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"send-keys", "-t", "show"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return run(arguments);
}

std::string tmux_session::display(const std::string& format) {
    child_setup setup;
    setup.argv = {tmux_, "-S", socket_, "display-message", "-p", "-t", "show", format};
    setup.environment = {"TMUX"};
    setup.stdout_path = directory_ + "/display.txt";
    run_to_end(setup, 10s);
    // The trailing newline has to go because resize opens the returned text as a device path.
    std::string text = read_file(directory_ + "/display.txt");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool tmux_session::resize(int columns, int rows) {
    if (!run({"resize-window", "-t", "show", "-x", std::to_string(columns), "-y", std::to_string(rows)})) return false;
    // Changed only after tmux accepted the resize, since capture cuts and pads to these values.
    columns_ = columns;
    rows_ = rows;
    // tmux sets the pane's terminal to the new size a little later, from its
    // own loop; only then does the program get its SIGWINCH.
    const int terminal = open(display("#{pane_tty}").c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) return false;
    const bool resized = wait_until(
        [&] {
            struct winsize size{};
            return ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col == columns && size.ws_row == rows;
        },
        10s);
    close(terminal);
    return resized;
}

bool tmux_session::run(std::vector<std::string> arguments) {
    return run_tmux_command(tmux_, socket_, directory_, arguments);
}

sound_pipe::sound_pipe(const std::string& path, const std::string& copy_path) {
    mkfifo(path.c_str(), 0644);
    // Opened without blocking, as a plain read-only open of a FIFO would wait for a writer; the
    // flag is cleared again once the pipe is set up.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd_ < 0) return;
    // A full pipe blocks a blocking writer, so this capacity of 4096 bytes is what bounds how far
    // the program can run ahead.
    fcntl(fd_, F_SETPIPE_SZ, int(BURST_BYTES));
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    if (!copy_path.empty()) copy_fd_ = open(copy_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

sound_pipe::~sound_pipe() {
    if (fd_ >= 0) close(fd_);
    if (copy_fd_ >= 0) close(copy_fd_);
}

// The total counts from the pipe's creation, not from this call: with 44 bytes taken, a total of
// 4140 reads 4096 more.
bool sound_pipe::take_until(long long total, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    static char buffer[1 << 16];
    while (taken_ < total) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        struct pollfd p = {fd_, POLLIN, 0};
        // The 100 ms limit brings the loop back to the deadline check even when no sound arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        // Never reads past the total, because each extra byte taken would let the program move on.
        const long long want = std::min<long long>(total - taken_, sizeof buffer);
        const ssize_t n = read(fd_, buffer, size_t(want));
        if (n > 0) {
            taken_ += n;
            seen_writer_ = true;
            if (copy_fd_ >= 0 && write(copy_fd_, buffer, size_t(n)) != n) return false;
        } else if (n == 0) {
            // A read of 0 bytes means that no writer has the pipe open: the end if one has written
            // before, otherwise a reason to wait for the first.
            if (seen_writer_) return false;  // the show has closed it
            std::this_thread::sleep_for(10ms);  // no writer yet
        }
    }
    return true;
}
