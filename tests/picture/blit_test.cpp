// Placing sprites: clipping at every edge, "!" left out, everything else opaque.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "assets/sprites.h"
#include "picture/blit.h"
#include "picture/screen.h"

namespace {

// The '#' background shows where a sprite left the screen alone, either because the cell is
// clipped or because the sprite holds '!' there.
class Blit : public ::testing::Test {
protected:
    void SetUp() override {
        current_screen = screen_buffer;
        std::memset(screen_buffer, '#', SCREEN_CELLS);
    }
    static std::string row(int r) { return std::string(screen_buffer + r * SCREEN_COLUMNS, SCREEN_COLUMNS); }
    // Sprite pixels lie row after row with no separators, so a row starts at r * width.
    static std::string sprite_row(const sprite& art, int r, int from, int count) {
        return std::string(art.pixels + r * art.width + from, count);
    }
};

TEST_F(Blit, MugCutOffAtTheLeftEdge) {
    blit_sprite(&mug_sprite, -4, 0);
    // Sprite column 4 lands on screen column 0; "!" keeps the '#' beneath.
    EXPECT_EQ(row(0), "-------.#########" + std::string(32, '#'));
    EXPECT_EQ(row(2), "/3456789`_.__  `." + std::string(32, '#'));
    EXPECT_EQ(row(9), "23456789`.#######" + std::string(32, '#'));
    EXPECT_EQ(row(10), "=========" + std::string(40, '#'));
    // The mug has 11 rows, 0 to 10, so the row under it stays untouched.
    EXPECT_EQ(row(11), std::string(49, '#'));
}

TEST_F(Blit, CratesStripClippedRightAndShiftedLeft) {
    blit_sprite(&crates_sprite, 0, 11);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(row(11 + r), sprite_row(crates_sprite, r, 0, 49));
    // Drawn over the first strip without refilling the screen; the visible cells hold no '!', so
    // nothing of the first one remains. Columns 9 to 57 of the sprite now show.
    blit_sprite(&crates_sprite, -9, 11);
    for (int r = 0; r < 3; ++r) EXPECT_EQ(row(11 + r), sprite_row(crates_sprite, r, 9, 49));
    EXPECT_EQ(row(10), std::string(49, '#'));
}

TEST_F(Blit, RowsBelowTheScreenAreDropped) {
    blit_sprite(&mug_sprite, 0, 11);
    for (int r = 0; r < 11; ++r) EXPECT_EQ(row(r), std::string(49, '#')) << r;
    // Only sprite rows 0 to 2 fit, on screen rows 11 to 13. The three leading '#' are '!' cells in
    // the sprite.
    EXPECT_EQ(row(11), "###--------.#########" + std::string(28, '#'));
    EXPECT_EQ(row(13), "#|  /3456789`_.__  `." + std::string(28, '#'));
}

TEST_F(Blit, FarOffPositionsDrawNothing) {
    // The mug is 21 by 11, so -21 and -11 are the first positions wholly off the left and top, as
    // 49 and 14 are off the right and bottom. The INT_MAX entries catch clipping that adds the
    // sprite's size to the position, since that signed sum would overflow.
    const int positions[][2] = {{49, 0},  {-21, 0},      {0, 14},       {0, -11},      {-1000, -1000},
                                {1000, 5}, {INT_MAX, 0}, {INT_MIN, 0}, {0, INT_MAX}, {INT_MIN, INT_MIN}};
    for (const auto& at : positions) {
        blit_sprite(&mug_sprite, at[0], at[1]);
        for (int r = 0; r < SCREEN_ROWS; ++r) ASSERT_EQ(row(r), std::string(49, '#')) << at[0] << "," << at[1];
    }
}

TEST_F(Blit, OneCellInFromEachEdgeStillDraws) {
    blit_sprite(&mug_sprite, -20, 0);  // only sprite column 20, on screen column 0
    EXPECT_EQ(screen_buffer[2 * SCREEN_COLUMNS], '.');
    EXPECT_EQ(screen_buffer[8 * SCREEN_COLUMNS], '`');
    // Sprite column 20 holds '!' in row 9, so the background shows though the column is on screen.
    EXPECT_EQ(screen_buffer[9 * SCREEN_COLUMNS], '#');
    std::memset(screen_buffer, '#', SCREEN_CELLS);
    blit_sprite(&mug_sprite, 48, 0);  // only sprite column 0, on screen column 48
    EXPECT_EQ(row(9), std::string(48, '#') + ".");
    EXPECT_EQ(row(8), std::string(49, '#'));
    std::memset(screen_buffer, '#', SCREEN_CELLS);
    blit_sprite(&mug_sprite, 0, -10);  // only sprite row 10, on screen row 0
    EXPECT_EQ(row(0), "#============" + std::string(36, '#'));
    std::memset(screen_buffer, '#', SCREEN_CELLS);
    blit_sprite(&crates_sprite, 0, 13);  // only sprite row 0, on screen row 13
    EXPECT_EQ(row(13), std::string(crates_sprite.pixels, 49));
}

TEST_F(Blit, RingBlanksItsInsideAndKeepsItsCorners) {
    blit_sprite(&ring_sprite, 19, 1);
    EXPECT_EQ(row(1), std::string(49, '#'));
    EXPECT_EQ(row(3).substr(19, 11), "####.-.####");
    // A space is opaque: seven of them replace the '#' in columns 21 to 27, unlike the '!' cells
    // around the ring.
    EXPECT_EQ(row(6).substr(17, 15), "####       ####");
    EXPECT_EQ(row(10).substr(19, 11), "#####_#####");
    for (int r = 0; r < SCREEN_ROWS; ++r) EXPECT_EQ(row(r).find('!'), std::string::npos) << r;
}

}  // namespace
