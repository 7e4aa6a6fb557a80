/*
 * Checks the backgrounds drawn behind the intro and the bubbles that take the place of digits, by
 * reading the global screen_buffer and bubble_field back. Random drawing is checked by replay:
 * rand_values records what a seed yields, the test seeds again with the same number and draws, and
 * the next std::rand() then shows how many numbers were used. The fixture resets the mode, the
 * shift and the counter, but not bubble_field, so tests that depend on its contents fill it first.
 */
#include "picture/background_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/boxes.h"
#include "assets/tiles.h"
#include "common/intro_mode.h"
#include "picture/scene_testing.h"
#include "picture/screen.h"

namespace {

// The length is given explicitly because rows follow one another in the buffer without a
// terminating zero.
std::string row_of(int row) { return std::string(screen_buffer + row * SCREEN_COLUMNS, SCREEN_COLUMNS); }
std::string bubble_row(int row) { return std::string(bubble_field + row * BUBBLE_COLUMNS, BUBBLE_COLUMNS); }

// Leaves the generator advanced by count, so a caller must seed again before running the code
// whose draws it wants to predict.
std::vector<int> rand_values(unsigned seed, int count) {
    std::srand(seed);
    std::vector<int> values(count);
    for (int& v : values) v = std::rand();
    return values;
}

class BackgroundTest : public ::testing::Test {
protected:
    void SetUp() override {
        current_screen = screen_buffer;
        // The question marks show which cells a drawing call left alone.
        std::memset(screen_buffer, '?', SCREEN_CELLS);
        intro_mode = INTRO_MODE_QUIET;
        lattice_shift = 0;
        picture_counter = 0;
    }
    void TearDown() override {
        intro_mode = INTRO_MODE_QUIET;
        lattice_shift = 0;
        picture_counter = 0;
    }
};

TEST_F(BackgroundTest, QuietModeLeavesScreenAndRandomSequenceAlone) {
    // One value is enough here: if drawing used even one random number, the std::rand() below
    // would return the second of the sequence.
    const auto expected = rand_values(99, 1);
    std::srand(99);
    draw_intro_background();
    EXPECT_EQ(std::string(screen_buffer, SCREEN_CELLS), std::string(SCREEN_CELLS, '?'));
    EXPECT_EQ(lattice_shift, 0);
    EXPECT_EQ(std::rand(), expected[0]);
}

TEST_F(BackgroundTest, MessageModeFirstFrameIsLatticeAtShiftZeroWithBox) {
    intro_mode = INTRO_MODE_MESSAGE;
    draw_intro_background();
    // The frame is drawn with the old shift and the shift is raised afterwards, so the picture is
    // that of shift 0 although the counter now reads 1.
    EXPECT_EQ(lattice_shift, 1);
    const std::string lattice0 = "   .!!``@@.     ";
    // The tile is 16 wide and the screen 49, so a row holds three copies and then the tile's first
    // column again.
    EXPECT_EQ(row_of(0), lattice0 + lattice0 + lattice0 + " ");
    // Below the box, row 11 shows lattice row 3; beside the box, the lattice too.
    EXPECT_EQ(row_of(11).substr(0, 16), ";            ;!!");
    EXPECT_EQ(row_of(3).substr(0, 7), ";      ");
    // The box takes columns 7 to 43. Column 44 is tile column 44 - 32 = 12, so the five cells left
    // are tile columns 12 to 15 and then column 0.
    EXPECT_EQ(row_of(3).substr(44), " ;!!;");
    for (int i = 0; i < MESSAGE_BOX_ROWS; ++i)
        EXPECT_EQ(row_of(3 + i).substr(7, 37), std::string(message_box + i * BOX_WIDTH, BOX_WIDTH)) << i;
    EXPECT_EQ(screen_buffer[3 * 49 + 7], '+');
}

TEST_F(BackgroundTest, MessageModeSecondFrameDriftsOneCellUpAndLeft) {
    intro_mode = INTRO_MODE_MESSAGE;
    draw_intro_background();
    draw_intro_background();
    EXPECT_EQ(lattice_shift, 2);
    // Drawn at shift 1, screen cell (0, 0) shows tile cell (1, 1). Rows 0 and 13 lie above and
    // below the box, so the lattice is visible across their full width.
    EXPECT_EQ(row_of(0).substr(0, 16), ".!!`    `@@.    ");
    EXPECT_EQ(row_of(0).substr(16, 16), ".!!`    `@@.    ");
    EXPECT_EQ(row_of(13).substr(0, 16), "  `@@..!!`      ");
}

TEST_F(BackgroundTest, FacesFieldAtShiftZeroHasFacesOnlyWhereTheTilePutsThem) {
    fill_tiled_field(faces_tile, 0);
    std::string expected(SCREEN_CELLS, ' ');
    // Copies lie 16 columns and 8 rows apart. A fourth face would start at column 50, past the
    // last column, 48.
    for (int row : {1, 9})
        for (int column : {2, 18, 34}) expected.replace(row * 49 + column, 5, "(~_~)");
    for (int row : {5, 13})
        for (int column : {11, 27, 43}) expected.replace(row * 49 + column, 2, ":P");
    EXPECT_EQ(std::string(screen_buffer, SCREEN_CELLS), expected);
}

TEST_F(BackgroundTest, TiledFieldRepeatsEverySixteenSteps) {
    fill_tiled_field(lattice_tile, 3);
    const std::string at3(screen_buffer, SCREEN_CELLS);
    // 19 is 3 + 16, one full tile width and two tile heights further, so the picture must be the
    // same. Shift 4 then shows that the field does depend on the shift.
    fill_tiled_field(lattice_tile, 19);
    EXPECT_EQ(std::string(screen_buffer, SCREEN_CELLS), at3);
    fill_tiled_field(lattice_tile, 4);
    EXPECT_NE(std::string(screen_buffer, SCREEN_CELLS), at3);
}

TEST_F(BackgroundTest, CardBoxCoversRowsElevenToThirteenColumnsSevenToFortyThree) {
    draw_box(card_box, CARD_BOX_ROWS, 11);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        // Cells outside the box must still hold the fixture's question marks, so a box drawn too
        // wide or one row too high fails.
        std::string expected(49, '?');
        if (row >= 11) expected.replace(7, 37, std::string(card_box + (row - 11) * BOX_WIDTH, BOX_WIDTH));
        EXPECT_EQ(row_of(row), expected) << "row " << row;
    }
}

TEST_F(BackgroundTest, NoiseFieldTakesOneRandomNumberPerCellInOrder) {
    // The one value beyond the cell count is what std::rand() must return after the drawing, which
    // proves that no cell took a second number.
    const auto values = rand_values(4242, SCREEN_CELLS + 1);
    std::srand(4242);
    intro_mode = INTRO_MODE_NOISE;
    draw_intro_background();
    for (int i = 0; i < SCREEN_CELLS; ++i)
        ASSERT_EQ(screen_buffer[i], NOISE_CHARS[values[i] % NOISE_CHAR_COUNT]) << "cell " << i;
    EXPECT_EQ(std::rand(), values[SCREEN_CELLS]);
    EXPECT_EQ(lattice_shift, 0);
}

TEST_F(BackgroundTest, BubblesRiseOneRowAndNewRowFillsRowsTwelveAndThirteen) {
    std::srand(7);
    // As many advances as there are rows push out whatever an earlier test left in the field.
    for (int i = 0; i < BUBBLE_ROWS; ++i) advance_bubbles();
    char before[BUBBLE_ROWS * BUBBLE_COLUMNS];
    std::memcpy(before, bubble_field, sizeof before);

    const auto values = rand_values(31, BUBBLE_COLUMNS + 1);
    std::srand(31);
    advance_bubbles();
    // Row 11 takes over the old row 12. The old row 13 is dropped without loss, since it was a
    // copy of row 12.
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(bubble_row(row), std::string(before + (row + 1) * BUBBLE_COLUMNS, BUBBLE_COLUMNS)) << row;
    std::string fresh;
    for (int d = 0; d < BUBBLE_COLUMNS; ++d) fresh += BUBBLE_CHARS[values[d] % BUBBLE_CHAR_COUNT];
    // Both bottom rows hold the same ten characters, drawn once: a second set of draws would make
    // the std::rand() check below fail.
    EXPECT_EQ(bubble_row(12), fresh);
    EXPECT_EQ(bubble_row(13), fresh);
    EXPECT_EQ(std::rand(), values[BUBBLE_COLUMNS]);
    for (char c : bubble_field) EXPECT_TRUE(c == 'O' || c == 'o' || c == '.' || c == ' ');
}

TEST_F(BackgroundTest, PlaceholderDigitsShowTheirBubbleColumnInTheSameRow) {
    for (int i = 0; i < BUBBLE_ROWS * BUBBLE_COLUMNS; ++i) bubble_field[i] = "Oo. "[i % 4];
    // The same digit is placed in rows 3 and 4 over different bubbles, cells 37 and 47, so code
    // that ignored the row would show the same character twice.
    bubble_field[3 * 10 + 7] = 'O';
    bubble_field[4 * 10 + 7] = '.';
    // The 13-character cycle does not divide the 49 columns, so digits fall in other columns from
    // row to row, and the letters and bars between them must survive.
    for (int i = 0; i < SCREEN_CELLS; ++i) screen_buffer[i] = "ab0123456789|"[i % 13];
    screen_buffer[3 * 49 + 20] = '7';
    screen_buffer[4 * 49 + 20] = '7';
    // fill_placeholders overwrites the digits in place, so the expected result has to be worked
    // out from this copy.
    const std::string before(screen_buffer, SCREEN_CELLS);
    picture_counter = 7;  // not a multiple of 10: no advance
    const std::string field_before(bubble_field, sizeof bubble_field);
    fill_placeholders();
    EXPECT_EQ(std::string(bubble_field, sizeof bubble_field), field_before);
    for (int i = 0; i < SCREEN_CELLS; ++i) {
        const char c = before[i];
        // A '4' in screen row 2 shows bubble_field[2 * 10 + 4], which is cell 24.
        const char want = (c >= '0' && c <= '9') ? bubble_field[(i / 49) * 10 + (c - '0')] : c;
        ASSERT_EQ(screen_buffer[i], want) << "cell " << i;
    }
    EXPECT_EQ(screen_buffer[3 * 49 + 20], 'O');
    EXPECT_EQ(screen_buffer[4 * 49 + 20], '.');
}

TEST_F(BackgroundTest, PlaceholdersAdvanceTheFieldOnMultiplesOfTenOnly) {
    // A column of 7s down the right edge shows bubble column 7 row by row.
    std::srand(5);
    for (int i = 0; i < BUBBLE_ROWS; ++i) advance_bubbles();
    std::string column_before;
    for (int row = 0; row < BUBBLE_ROWS; ++row) column_before += bubble_field[row * 10 + 7];

    for (int counter : {10, 11, 19, 20}) {
        SCOPED_TRACE(counter);
        picture_counter = counter;
        // The counter serves as the seed too, and the generator is seeded again on the next line
        // because recording the values has used them up.
        const auto values = rand_values(counter, BUBBLE_COLUMNS + 1);
        std::srand(counter);
        const std::string field_before(bubble_field, sizeof bubble_field);
        // The digits have to be put back on each pass, since the previous call replaced them with
        // bubbles.
        for (int row = 0; row < SCREEN_ROWS; ++row) screen_buffer[row * 49 + 48] = '7';
        fill_placeholders();
        const bool advanced = counter % 10 == 0;
        EXPECT_EQ(std::string(bubble_field, sizeof bubble_field) != field_before, advanced);
        // An advance uses ten numbers, so the next one is values[10]; at 11 and 19 nothing is
        // drawn and the next one is values[0].
        EXPECT_EQ(std::rand(), values[advanced ? BUBBLE_COLUMNS : 0]);
        for (int row = 0; row < SCREEN_ROWS; ++row)
            EXPECT_EQ(screen_buffer[row * 49 + 48], bubble_field[row * 10 + 7]) << row;
        // The two bottom rows stay equal between advances as well, because both come from the same
        // fresh row.
        EXPECT_EQ(screen_buffer[12 * 49 + 48], screen_buffer[13 * 49 + 48]);
    }
    // Two advances happened: every character that was there has moved up two rows.
    for (int row = 0; row + 2 < BUBBLE_ROWS; ++row)
        EXPECT_EQ(bubble_field[row * 10 + 7], column_before[row + 2]) << row;
}

}  // namespace
