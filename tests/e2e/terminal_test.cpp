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
#include "assets/television_art.h"
#include "picture/intro.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

constexpr int PANE_COLUMNS = 80, PANE_ROWS = 24;

int count_frame_characters() {
    int n = 0;
    for (int y = 1; y <= TELEVISION_ROWS; ++y)
        for (int x = 1; x <= TELEVISION_COLUMNS; ++x) n += art(x, y) != ' ';
    return n;
}

// Nothing but the show's first line and its frame may have been written on the pane.
void expect_nothing_outside_the_frame(const pane& p) {
    for (int row = 0; row < PANE_ROWS; ++row) {
        const int y = row - p.top;
        const size_t from = (y >= 1 && y <= TELEVISION_ROWS) ? TELEVISION_COLUMNS : (y == 0 ? 24 : 0);
        EXPECT_EQ(p.rows[size_t(row)].find_first_not_of(' ', from), std::string::npos)
            << "pane row " << row << "\n" << p.text();
    }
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
    tmux_session tmux(work.path(), "sh " + work.file("pane.sh") + " " + work.path() + " " + BEERTV_BINARY,
                      PANE_COLUMNS, PANE_ROWS);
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
    EXPECT_EQ(p.rows[size_t(p.top + 1)].substr(0, TELEVISION_COLUMNS), std::string(television_art[0]));
    EXPECT_EQ(p.rows[size_t(p.top + TELEVISION_ROWS)].substr(0, TELEVISION_COLUMNS), std::string(television_art[TELEVISION_ROWS - 1]));
    for (int y = 1; y <= TELEVISION_ROWS; ++y) {
        EXPECT_EQ(p.frame_cell(1, y), art(1, y)) << "row " << y;
        EXPECT_EQ(p.frame_cell(TELEVISION_COLUMNS, y), art(TELEVISION_COLUMNS, y)) << "row " << y;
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
    for (int y = 2; y <= TELEVISION_ROWS; ++y)
        EXPECT_EQ(p.rows[size_t(p.top + y)], std::string(PANE_COLUMNS, ' ')) << "row " << y << "\n" << p.text();
    EXPECT_NE(read_file(work.file("stty.before")), "");
    EXPECT_EQ(read_file(work.file("stty.after")), read_file(work.file("stty.before")));
}
