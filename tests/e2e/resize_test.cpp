// The terminal resized while the show runs, in a real terminal (tmux): shrunk
// below the television's size the show clears the screen, says once what size
// it needs and draws nothing; grown back, it draws the whole television again
// at the next picture, at the top of a cleared screen. So in the intro, while
// the television is being typed, and in the song. The sound is taken through
// a pipe as in the terminal test, so the show is never more than a burst
// ahead of the test.
#include <gtest/gtest.h>

#include <string>

#include "assets/television_art.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

constexpr int WIDE_COLUMNS = 80, WIDE_ROWS = 30;
constexpr char SIZE_NEEDED[] = "beertv: the terminal is 60x15, the show needs 65x18";

int rows_containing(const pane& p, const std::string& text) {
    int n = 0;
    for (const std::string& r : p.rows) n += r.find(text) != std::string::npos;
    return n;
}

// The television's top row where it stands whole, or -1.
pane with_television(pane p) {
    p.top = -2;
    for (size_t i = 0; i < p.rows.size(); ++i)
        if (p.rows[i].starts_with(television_art[0]) && i + TELEVISION_ROWS <= p.rows.size()) p.top = int(i) - 1;
    return p;
}

// Shrinks the pane below the television, checks that only the message stands
// there, grows it back and returns the pane once the television is back.
pane shrink_and_grow(tmux_session& tmux, sound_pipe& sound, long long step_bytes, const std::string& label) {
    EXPECT_TRUE(tmux.resize(60, 15)) << label;
    EXPECT_TRUE(sound.take_until(sound.taken() + 3 * step_bytes, 60s)) << label;
    const pane small = tmux.settled_capture();
    EXPECT_EQ(rows_containing(small, SIZE_NEEDED), 1) << label << "\n" << small.text();
    // Nothing but the message: no piece of the frame wrapped over the screen.
    int other_rows = 0;
    for (const std::string& r : small.rows)
        other_rows += r.find(SIZE_NEEDED) == std::string::npos && r.find_first_not_of(' ') != std::string::npos;
    EXPECT_EQ(other_rows, 0) << label << ": drawn on a terminal too small\n" << small.text();
    // A second resize while still too small says nothing more.
    EXPECT_TRUE(tmux.resize(61, 15)) << label;
    EXPECT_TRUE(sound.take_until(sound.taken() + 3 * step_bytes, 60s)) << label;
    EXPECT_LE(rows_containing(tmux.settled_capture(), "the show needs 65x18"), 1) << label;

    EXPECT_TRUE(tmux.resize(WIDE_COLUMNS, WIDE_ROWS)) << label;
    EXPECT_TRUE(sound.take_until(sound.taken() + 3 * step_bytes, 60s)) << label;
    return with_television(tmux.settled_capture());
}

TEST(resize, shrinking_and_growing_in_the_intro_and_the_song) {
    temp_directory work("resize");
    sound_pipe sound(work.file("rada.wav"));
    ASSERT_TRUE(sound.open_ok());
    // The pane stays alive after the show, so tmux's note of a dead pane
    // never scrolls the ending away.
    tmux_session tmux(work.path(), "cd " + work.path() + " && " + BEERTV_BINARY + " -d; exec sleep 600", WIDE_COLUMNS,
                      WIDE_ROWS);
    ASSERT_TRUE(tmux.started()) << "tmux (Debian: tmux) is needed\n" << read_file(work.file("tmux.err"));

    // In the intro, 200 characters typed.
    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + 200 * BURST_BYTES, 60s));
    pane after = shrink_and_grow(tmux, sound, BURST_BYTES, "intro");
    ASSERT_GE(after.top, -1) << "no whole television after growing back\n" << after.text();
    EXPECT_EQ(after.top, -1) << "not at the top of the screen\n" << after.text();
    frame_tally t = tally_outside_picture(after, 0);
    EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << after.text();
    EXPECT_GE(t.typed, 200) << after.text();
    EXPECT_EQ(rows_containing(after, "the show needs"), 0) << after.text();

    // In the song: the whole television, knob and highlights, with the
    // song's picture moving inside.
    ASSERT_TRUE(sound.take_until(WAV_HEADER_BYTES + INTRO_BYTES + 100 * PICTURE_BYTES, 120s));
    after = shrink_and_grow(tmux, sound, PICTURE_BYTES, "song");
    ASSERT_GE(after.top, -1) << "no whole television after growing back\n" << after.text();
    t = tally_outside_picture(after, '-');
    EXPECT_EQ(t.wrong, 0) << t.first_wrong << "\n" << after.text();
    EXPECT_EQ(t.typed, 389 - 18) << after.text();
    EXPECT_EQ(highlights_shown(after), 18) << after.text();
    const std::string picture = picture_of(after);
    ASSERT_TRUE(sound.take_until(sound.taken() + 40 * PICTURE_BYTES, 60s));
    EXPECT_NE(picture_of(with_television(tmux.settled_capture())), picture) << "the picture does not move";

    // A resize that keeps room enough redraws too, and the show ends as ever.
    ASSERT_TRUE(tmux.resize(70, 20));
    ASSERT_TRUE(sound.take_until(sound.taken() + 3 * PICTURE_BYTES, 60s));
    after = with_television(tmux.settled_capture());
    ASSERT_EQ(after.top, -1) << after.text();
    EXPECT_EQ(tally_outside_picture(after, '-').wrong, 0) << after.text();
    ASSERT_TRUE(tmux.send_keys({"Escape"}));
    ASSERT_TRUE(wait_until(
        [&] {
            sound.take_until(sound.taken() + PICTURE_BYTES, 1s);
            return rows_containing(tmux.capture(), ":C") == 1;
        },
        30s))
        << tmux.capture().text();
    EXPECT_EQ(tmux.capture().rows[0].substr(0, 2), ":C") << tmux.capture().text();
}

}  // namespace
