// The whole show in a real terminal (tmux, 80 x 24), in file mode with the
// sound going into a pipe that this test drains: how far the show has got is
// then set by how much sound has been taken, so the pane can be read at
// chosen moments of the intro and the song.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assets/boxes.h"
#include "assets/frame_art.h"
#include "picture/intro.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

constexpr int PANE_COLUMNS = 80, PANE_ROWS = 24;
constexpr long long WAV_HEADER_BYTES = 44;
constexpr long long BURST_BYTES = 1024 * 4;  // one typed character's click
constexpr long long INTRO_BYTES = INTRO_FRAMES * 4LL;
constexpr long long PICTURE_BYTES = 2048 * 4;  // sound between two pictures of the song
constexpr long long WHOLE_RUN_BYTES = WAV_HEADER_BYTES + 32965632LL * 4;

constexpr int KNOB_COLUMN = 59, KNOB_ROW = 9;

// The television as it should stand on the terminal once typed.
char art(int x, int y) { return frame_art_at(x, y); }
bool in_picture(int x, int y) { return x >= 5 && x <= 53 && y >= 3 && y <= 16; }
// The frame's characters inside the picture area: typed into the overlay, on top of every picture.
bool is_highlight(int x, int y) { return in_picture(x, y) && art(x, y) != ' '; }

// The visible pane, rows padded to full width.
struct pane {
    std::vector<std::string> rows;
    int top = -1;  // pane row of the line the show printed before its frame

    char frame_cell(int x, int y) const { return rows[size_t(top + y)][size_t(x - 1)]; }
    std::string text() const {
        std::string all;
        for (const std::string& r : rows) all += r + "|\n";
        return all;
    }
};

class tmux_session {
  public:
    tmux_session(const std::string& directory, const std::string& command) : directory_(directory) {
        tmux_ = find_program("tmux");
        socket_ = directory + "/tmux.socket";
        write_file(directory + "/tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
        if (tmux_.empty()) return;
        started_ = run({"-f", directory + "/tmux.conf", "new-session", "-d", "-x", std::to_string(PANE_COLUMNS),
                        "-y", std::to_string(PANE_ROWS), "-s", "show", command});
    }
    ~tmux_session() {
        if (started_) run({"kill-server"});
    }
    bool started() const { return started_; }

    pane capture() {
        pane p;
        child_setup setup;
        setup.argv = {tmux_, "-S", socket_, "capture-pane", "-p", "-t", "show"};
        setup.environment = {"TMUX"};
        setup.stdout_path = directory_ + "/capture.txt";
        run_to_end(setup, 10s);
        const std::string text = read_file(directory_ + "/capture.txt");
        size_t start = 0;
        while (start < text.size() && p.rows.size() < size_t(PANE_ROWS)) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            p.rows.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        p.rows.resize(PANE_ROWS);
        for (std::string& r : p.rows) r.resize(PANE_COLUMNS, ' ');
        for (int i = 0; i < PANE_ROWS; ++i)
            if (p.rows[size_t(i)].starts_with("Passing beer to rada.wav")) p.top = i;
        return p;
    }

    // The pane once it has stopped changing (the show waits for the sound to be taken).
    pane settled_capture() {
        pane last = capture();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(100ms);
            pane now = capture();
            if (now.rows == last.rows) return now;
            last = now;
        }
        return last;
    }

  private:
    bool run(std::vector<std::string> arguments) {
        child_setup setup;
        setup.argv = {tmux_, "-S", socket_};
        setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
        setup.environment = {"TMUX"};
        setup.stderr_path = directory_ + "/tmux.err";
        const child_result r = run_to_end(setup, 20s);
        return r.exited && r.status == 0;
    }

    std::string directory_, tmux_, socket_;
    bool started_ = false;
};

// The read end of the pipe the show takes for rada.wav, holding only one
// click burst, so the show is never more than a burst ahead of what was taken.
class sound_pipe {
  public:
    explicit sound_pipe(const std::string& path) {
        mkfifo(path.c_str(), 0644);
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd_ < 0) return;
        fcntl(fd_, F_SETPIPE_SZ, int(BURST_BYTES));
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~sound_pipe() {
        if (fd_ >= 0) close(fd_);
    }
    bool open_ok() const { return fd_ >= 0; }
    long long taken() const { return taken_; }

    // Takes sound until `total` bytes have been taken in all; false when the show
    // stopped writing first or the time ran out.
    bool take_until(long long total, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        static char buffer[1 << 16];
        while (taken_ < total) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const long long want = std::min<long long>(total - taken_, sizeof buffer);
            const ssize_t n = read(fd_, buffer, size_t(want));
            if (n > 0) {
                taken_ += n;
            } else if (n == 0) {
                if (seen_writer_) return false;  // the show has closed it
                std::this_thread::sleep_for(10ms);  // no writer yet
            }
            if (n > 0) seen_writer_ = true;
        }
        return true;
    }

  private:
    int fd_ = -1;
    long long taken_ = 0;
    bool seen_writer_ = false;
};

// Frame cells outside the picture area: how many show their typed character,
// and how many show anything but that character or a blank.
struct frame_tally {
    int typed = 0;
    int wrong = 0;
    std::string first_wrong;
};

frame_tally tally_outside_picture(const pane& p, char knob) {
    frame_tally t;
    for (int y = 1; y <= FRAME_ROWS; ++y)
        for (int x = 1; x <= FRAME_COLUMNS; ++x) {
            if (in_picture(x, y)) continue;
            const char expected = (x == KNOB_COLUMN && y == KNOB_ROW && knob != 0) ? knob : art(x, y);
            const char seen = p.frame_cell(x, y);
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

int count_frame_characters() {
    int n = 0;
    for (int y = 1; y <= FRAME_ROWS; ++y)
        for (int x = 1; x <= FRAME_COLUMNS; ++x) n += art(x, y) != ' ';
    return n;
}

// Nothing but the show's first line and its frame may have been written on the pane.
void expect_nothing_outside_the_frame(const pane& p) {
    for (int row = 0; row < PANE_ROWS; ++row) {
        const int y = row - p.top;
        const size_t from = (y >= 1 && y <= FRAME_ROWS) ? FRAME_COLUMNS : (y == 0 ? 24 : 0);
        EXPECT_EQ(p.rows[size_t(row)].find_first_not_of(' ', from), std::string::npos)
            << "pane row " << row << "\n" << p.text();
    }
}

// The picture area's cells but those under the highlights.
std::string picture_of(const pane& p) {
    std::string cells;
    for (int y = 3; y <= 16; ++y)
        for (int x = 5; x <= 53; ++x)
            if (!is_highlight(x, y)) cells += p.frame_cell(x, y);
    return cells;
}

std::string padded(std::string text) {
    text.resize(PANE_COLUMNS, ' ');
    return text;
}

}  // namespace

TEST(real_terminal, intro_song_and_ending_in_an_80_by_24_pane) {
    ASSERT_EQ(count_frame_characters(), 389);

    temp_directory work("terminal");
    sound_pipe sound(work.file("rada.wav"));
    ASSERT_TRUE(sound.open_ok());
    write_file(work.file("pane.sh"),
               "cd \"$1\" || exit 1\n"
               "printf '\\033[H\\033[2J'\n"
               "stty -g > stty.before\n"
               "\"$2\" -d\n"
               "echo $? > status.new\n"
               "stty -g > stty.after\n"
               "mv status.new status\n"
               "exec sleep 3600\n");
    tmux_session tmux(work.path(), "sh " + work.file("pane.sh") + " " + work.path() + " " + BEERTV_BINARY);
    ASSERT_TRUE(tmux.started()) << "tmux (Debian: tmux) is needed\n" << read_file(work.file("tmux.err"));

    // Quiet typing: 200 characters typed (one more may be on its way), the
    // picture area still blank, the cabinet's outline complete.
    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + 200 * BURST_BYTES, 60s));
    pane p = tmux.settled_capture();
    ASSERT_GE(p.top, 0) << p.text();
    frame_tally t = tally_outside_picture(p, 0);
    EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << p.text();
    EXPECT_GE(t.typed, 200) << p.text();
    EXPECT_LE(t.typed, 203) << p.text();
    EXPECT_EQ(p.rows[size_t(p.top + 1)].substr(0, FRAME_COLUMNS), std::string(frame_art[0]));
    EXPECT_EQ(p.rows[size_t(p.top + FRAME_ROWS)].substr(0, FRAME_COLUMNS), std::string(frame_art[FRAME_ROWS - 1]));
    for (int y = 1; y <= FRAME_ROWS; ++y) {
        EXPECT_EQ(p.frame_cell(1, y), art(1, y)) << "row " << y;
        EXPECT_EQ(p.frame_cell(FRAME_COLUMNS, y), art(FRAME_COLUMNS, y)) << "row " << y;
    }
    EXPECT_EQ(picture_of(p).find_first_not_of(' '), std::string::npos) << p.text();
    expect_nothing_outside_the_frame(p);

    // Typing over noise: the glass highlights are in, the rest of the picture is noise.
    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + 340 * BURST_BYTES, 60s));
    p = tmux.settled_capture();
    t = tally_outside_picture(p, 0);
    EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << p.text();
    EXPECT_EQ(highlights_shown(p), 18) << p.text();
    EXPECT_GE(t.typed + 18, 340) << p.text();
    EXPECT_LE(t.typed + 18, 343) << p.text();
    for (int y = 3; y <= 16; ++y) {
        for (int x = 5; x <= 53; ++x) {
            if (is_highlight(x, y)) continue;
            EXPECT_NE(std::string("*.+-").find(p.frame_cell(x, y)), std::string::npos)
                << "noise at column " << x << " row " << y << "\n" << p.text();
        }
    }

    // The message: the frame complete with the knob at "|", the box on the lattice.
    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + 500 * BURST_BYTES, 60s));
    p = tmux.settled_capture();
    t = tally_outside_picture(p, '|');
    EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << p.text();
    EXPECT_EQ(t.typed, 389 - 18) << p.text();
    EXPECT_EQ(highlights_shown(p), 18) << p.text();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p.rows[size_t(p.top + 3 + 3 + i)].substr(4 + BOX_LEFT, BOX_WIDTH),
                  std::string(message_box + BOX_WIDTH * i, BOX_WIDTH))
            << p.text();
    expect_nothing_outside_the_frame(p);

    // The song: its picture moves inside the finished frame, the knob at "-",
    // the highlights still on top.
    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + INTRO_BYTES + 100 * PICTURE_BYTES, 120s));
    p = tmux.settled_capture();
    t = tally_outside_picture(p, '-');
    EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << p.text();
    EXPECT_EQ(t.typed, 389 - 18) << p.text();
    EXPECT_EQ(highlights_shown(p), 18) << p.text();
    expect_nothing_outside_the_frame(p);
    const std::string song_picture = picture_of(p);
    EXPECT_NE(song_picture.find_first_not_of(" *.+-"), std::string::npos) << "still noise\n" << p.text();
    ASSERT_TRUE(sound.take_until(sound.taken() + 40 * PICTURE_BYTES, 60s));
    pane later = tmux.settled_capture();
    EXPECT_NE(picture_of(later), song_picture) << "the picture does not move\n" << later.text();
    t = tally_outside_picture(later, '-');
    EXPECT_EQ(t.wrong + (389 - 18 - t.typed), 0) << later.text();

    // The end: the 18 lines cleared, the text for a completed song on the top one,
    // the terminal's settings as they were.
    EXPECT_FALSE(sound.take_until(WHOLE_RUN_BYTES + 1, 900s)) << "the show did not stop writing";
    EXPECT_EQ(sound.taken(), WHOLE_RUN_BYTES);
    wait_until([&] { return file_size(work.file("status")) >= 0; }, 30s, 100ms);
    EXPECT_EQ(read_file(work.file("status")), "0\n");
    p = tmux.settled_capture();
    ASSERT_GE(p.top, 0) << p.text();
    EXPECT_EQ(p.rows[size_t(p.top + 1)],
              padded("Holy-Shit!!! I can't believe you watched the whole thing!!"))
        << p.text();
    for (int y = 2; y <= FRAME_ROWS; ++y)
        EXPECT_EQ(p.rows[size_t(p.top + y)], std::string(PANE_COLUMNS, ' ')) << "row " << y << "\n" << p.text();
    EXPECT_NE(read_file(work.file("stty.before")), "");
    EXPECT_EQ(read_file(work.file("stty.after")), read_file(work.file("stty.before")));
}
