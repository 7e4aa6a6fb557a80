/*
 * Checks the television drawing and the order in which its characters are typed against each
 * other. The array is indexed from zero, while television_art_at and the typing entries count
 * columns and rows from one. The entries are matched to the drawing's non-space cells, then walked
 * as strokes of adjacent cells, and last tied to the picture by one index range. A change to the
 * drawing can therefore need new strokes and bounds here too.
 */
#include "assets/television_art.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "assets/typing_order.h"

namespace {

// Both ends are inclusive: 49 columns by 14 rows.
bool in_picture(int column, int row) { return column >= 5 && column <= 53 && row >= 3 && row <= 16; }

TEST(FrameArt, EighteenRowsOfSixtyFiveCharacters) {
    for (int row = 0; row < TELEVISION_ROWS; ++row) EXPECT_EQ(std::strlen(television_art[row]), 65u) << "row " << row + 1;
    EXPECT_EQ(television_art_at(59, 5), '/');
    EXPECT_EQ(television_art_at(59, 9), '\\');
    EXPECT_EQ(television_art_at(1, 1), '.');
    EXPECT_EQ(television_art_at(65, 18), '`');
}

TEST(FrameArt, OnlyTheGlassHighlightsLieInsideThePicture) {
    std::string inside;
    for (int row = 3; row <= 16; ++row)
        for (int column = 5; column <= 53; ++column)
            if (television_art_at(column, row) != ' ') inside += television_art_at(column, row);
    // Collected row by row: row 3 gives =====*, rows 4 to 6 and 13 to 15 one H each, row 16
    // *=====.
    EXPECT_EQ(inside, "=====*HHHHHH*=====");
}

TEST(TypingOrder, TypesEveryNonSpaceCharacterExactlyOnceThenEnds) {
    std::set<std::pair<int, int>> typed;
    for (int i = 0; i < TYPING_ENTRIES; ++i) {
        const int column = typing_order[i].column, row = typing_order[i].row;
        ASSERT_TRUE(column >= 1 && column <= 65 && row >= 1 && row <= 18) << "entry " << i;
        EXPECT_NE(television_art_at(column, row), ' ') << "entry " << i << " types a space";
        EXPECT_TRUE(typed.insert({column, row}).second) << "entry " << i << " types a cell twice";
    }
    int non_space = 0;
    for (int row = 0; row < TELEVISION_ROWS; ++row)
        for (int column = 0; column < TELEVISION_COLUMNS; ++column) non_space += television_art[row][column] != ' ';
    // With no space and no cell typed twice, equal counts prove that no character is left out.
    EXPECT_EQ(non_space, TYPING_ENTRIES);
    EXPECT_EQ(typed.size(), size_t(non_space));
    // The table holds one entry past TYPING_ENTRIES, an end mark outside the 65 by 18 grid.
    EXPECT_EQ(typing_order[TYPING_ENTRIES].column, 255);
    EXPECT_EQ(typing_order[TYPING_ENTRIES].row, 255);
}

// The strokes as the entries should run: first entry, first cell, last cell.
struct ExpectedStroke {
    int first_entry, first_column, first_row, last_column, last_row;
};
constexpr ExpectedStroke EXPECTED_STROKES[] = {
    {0, 1, 1, 65, 1},      {65, 65, 2, 65, 18},   {82, 64, 18, 1, 18},   {146, 1, 17, 1, 2},
    {162, 4, 2, 54, 2},    {213, 54, 3, 54, 17},  {228, 53, 17, 4, 17},  {278, 4, 16, 4, 3},
    {292, 48, 3, 53, 3},   {298, 53, 4, 53, 6},   {301, 5, 13, 5, 16},   {305, 6, 16, 10, 16},
    {310, 55, 3, 63, 3},   {319, 63, 4, 63, 10},  {326, 62, 11, 56, 11}, {333, 55, 10, 55, 4},
    {340, 57, 14, 61, 14}, {345, 56, 15, 62, 15}, {352, 57, 16, 61, 16}, {357, 64, 16, 64, 17},
    {359, 63, 17, 63, 17}, {360, 57, 4, 61, 4},   {365, 62, 5, 62, 5},   {366, 61, 6, 57, 6},
    {371, 56, 5, 56, 5},   {372, 57, 8, 61, 8},   {377, 62, 9, 62, 9},   {378, 61, 10, 57, 10},
    {383, 56, 9, 56, 9},   {384, 59, 5, 59, 5},   {385, 59, 9, 59, 9},   {386, 57, 7, 57, 7},
    {387, 59, 7, 59, 7},   {388, 61, 7, 61, 7},
};

TEST(TypingOrder, EachStrokeIsAChainOfNeighboursFromItsFirstToItsLastCell) {
    constexpr int count = sizeof EXPECTED_STROKES / sizeof EXPECTED_STROKES[0];
    for (int s = 0; s < count; ++s) {
        const ExpectedStroke& stroke = EXPECTED_STROKES[s];
        // A stroke runs up to the entry before the next one's first: stroke 1 covers entries 0 to
        // 64, since stroke 2 starts at 65. A one-cell stroke such as entry 359 skips the loop
        // below.
        const int last_entry = s + 1 < count ? EXPECTED_STROKES[s + 1].first_entry - 1 : TYPING_ENTRIES - 1;
        SCOPED_TRACE(testing::Message() << "stroke " << s + 1);
        EXPECT_EQ(typing_order[stroke.first_entry].column, stroke.first_column);
        EXPECT_EQ(typing_order[stroke.first_entry].row, stroke.first_row);
        EXPECT_EQ(typing_order[last_entry].column, stroke.last_column);
        EXPECT_EQ(typing_order[last_entry].row, stroke.last_row);
        for (int i = stroke.first_entry + 1; i <= last_entry; ++i) {
            const int dc = typing_order[i].column - typing_order[i - 1].column;
            const int dr = typing_order[i].row - typing_order[i - 1].row;
            // A squared distance of 1 allows one step sideways or up or down; a diagonal gives 2
            // and a repeated cell 0.
            EXPECT_EQ(dc * dc + dr * dr, 1) << "entries " << i - 1 << " and " << i;
        }
    }
}

TEST(TypingOrder, EntriesInsideThePictureAreExactlyTheHighlightStrokes) {
    for (int i = 0; i < TYPING_ENTRIES; ++i) {
        const bool inside = in_picture(typing_order[i].column, typing_order[i].row);
        // Compares both ways: a highlight entry outside the picture fails, and so does any other
        // entry inside it.
        EXPECT_EQ(inside, i >= FIRST_PICTURE_ENTRY && i <= LAST_PICTURE_ENTRY) << "entry " << i;
    }
    EXPECT_EQ(FIRST_PICTURE_ENTRY, 292);
    EXPECT_EQ(LAST_PICTURE_ENTRY, 309);
}

}  // namespace
