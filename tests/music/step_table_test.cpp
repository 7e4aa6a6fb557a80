/*
 * Checks step_table two ways. The first test gathers row numbers into sets and compares them with
 * literal sets, so an extra row fails just as a missing one does. The second walks the rows one at
 * a time and holds each field to its allowed range, naming the row that breaks it.
 */
#include <set>

#include <gtest/gtest.h>

#include "assets/step_table.h"

namespace {

std::set<int> rows_of_voice(int voice) {
    std::set<int> rows;
    for (int r = 0; r < STEP_TABLE_ROWS; ++r)
        if (step_table[r].note != 0 && step_table[r].voice == voice) rows.insert(r);
    return rows;
}

// The pattern as a drummer would describe it, checked against the rows.
TEST(StepTable, MatchesThePatternInWords) {
    EXPECT_EQ(rows_of_voice(2), (std::set<int>{0, 16, 24, 32, 48}));
    EXPECT_EQ(rows_of_voice(3), (std::set<int>{8, 10, 34, 40, 56}));
    EXPECT_EQ(rows_of_voice(5), (std::set<int>{18, 20, 42, 44, 50, 52}));
    EXPECT_TRUE(rows_of_voice(1).empty());
    EXPECT_TRUE(rows_of_voice(4).empty());

    std::set<int> raised;
    for (int r = 0; r < STEP_TABLE_ROWS; ++r)
        if (step_table[r].note == 2) raised.insert(r);
    EXPECT_EQ(raised, (std::set<int>{10, 34}));

    std::set<int> accents, expected_accents;
    for (int r = 0; r < STEP_TABLE_ROWS; ++r) {
        if (step_table[r].accent != 0) accents.insert(r);
        // Even rows are accented except 32 and 34, and from 56 on odd rows are too: 55 is not
        // expected, 57 is.
        if ((r % 2 == 0 && r != 32 && r != 34) || r >= 56) expected_accents.insert(r);
    }
    EXPECT_EQ(accents, expected_accents);
}

TEST(StepTable, FieldsStayInRange) {
    for (int r = 0; r < STEP_TABLE_ROWS; ++r) {
        const drum_step& row = step_table[r];
        EXPECT_TRUE(row.note >= 0 && row.note <= 2) << "row " << r;
        EXPECT_TRUE(row.accent == 0 || row.accent == 1) << "row " << r;
        if (row.note == 0) {
            EXPECT_EQ(row.voice, 0) << "row " << r;
        } else {
            EXPECT_TRUE(row.voice >= 1 && row.voice <= 5) << "row " << r;
        }
        // Notes fall on even steps only.
        if (r % 2 == 1) {
            EXPECT_EQ(row.note, 0) << "row " << r;
        }
    }
}

}  // namespace
