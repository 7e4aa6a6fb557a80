/*
 * Checks the bytes that painting the screen sends to standard output, and how the overlay is
 * merged into the cells. The tests fill the global buffers directly, then either capture one paint
 * and compare it by byte position, or merge and read the cells back.
 */
#include "picture/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/stdout_capture.h"

namespace {

class ScreenTest : public ::testing::Test {
protected:
    // The buffers and the pointer are globals that tests change, so each test starts from blank
    // cells, an empty overlay and the pointer back on screen_buffer.
    void SetUp() override {
        current_screen = screen_buffer;
        std::memset(screen_buffer, ' ', SCREEN_CELLS);
        std::memset(overlay_buffer, 0, SCREEN_CELLS);
    }
    void TearDown() override { std::memset(overlay_buffer, 0, SCREEN_CELLS); }
};

std::string painted() {
    stdout_capture capture;
    paint_screen();
    return capture.finish();
}

TEST_F(ScreenTest, SpacesPaintAsStartSequenceThenFourteenRowsWithRowEnds) {
    std::string expected = "\x1b[u\x1b[4C\x1b[2B";
    for (int row = 0; row < 14; ++row) expected += std::string(49, ' ') + "\x1b[B\x1b[49D";
    const std::string out = painted();
    // 11 start bytes plus 14 rows of 49 cells and 8 row-end bytes: 11 + 14 * 57 = 809.
    EXPECT_EQ(out.size(), 809u);
    EXPECT_EQ(out, expected);
}

TEST_F(ScreenTest, CellsArePaintedUnchangedInRowMajorOrder) {
    // 251 is no multiple of 49, so rows differ and a swapped row would show.
    for (int i = 0; i < SCREEN_CELLS; ++i) screen_buffer[i] = char(i % 251);  // includes NUL
    const std::string out = painted();
    ASSERT_EQ(out.size(), 809u);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        const std::string cells = out.substr(11 + row * 57, 49);
        EXPECT_EQ(cells, std::string(screen_buffer + row * 49, 49)) << "row " << row;
        EXPECT_EQ(out.substr(11 + row * 57 + 49, 8), "\x1b[B\x1b[49D");
    }
}

TEST_F(ScreenTest, PaintGoesThroughCurrentScreen) {
    // Static because current_screen still points here after the test returns, until the next
    // SetUp.
    static char other[SCREEN_CELLS];
    std::memset(other, '#', sizeof other);
    current_screen = other;
    const std::string out = painted();
    EXPECT_EQ(out.substr(11, 49), std::string(49, '#'));
}

TEST_F(ScreenTest, OverlayZeroKeepsCellAndNonZeroReplacesIt) {
    for (int i = 0; i < SCREEN_CELLS; ++i) screen_buffer[i] = 'a' + i % 26;
    char before[SCREEN_CELLS];
    std::memcpy(before, screen_buffer, SCREEN_CELLS);
    overlay_buffer[0] = '=';
    overlay_buffer[48] = '*';
    overlay_buffer[10 * 49] = 'H';
    // 685 is 13 * 49 + 48, the last cell.
    overlay_buffer[685] = '\x7f';
    merge_overlay();
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        const char want = overlay_buffer[i] != 0 ? overlay_buffer[i] : before[i];
        EXPECT_EQ(screen_buffer[i], want) << "cell " << i;
    }
    // The overlay itself is left as it was, so it wins again next frame.
    std::memset(screen_buffer, '.', SCREEN_CELLS);
    merge_overlay();
    EXPECT_EQ(screen_buffer[0], '=');
    EXPECT_EQ(screen_buffer[1], '.');
    EXPECT_EQ(screen_buffer[685], '\x7f');
}

}  // namespace
