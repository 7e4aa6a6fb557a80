// Whole pictures of the main show, and the positions and card text they are
// built from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "assets/names.h"
#include "common/sample_clock.h"
#include "common/time_grid.h"
#include "picture/background_testing.h"
#include "picture/canvas_testing.h"
#include "picture/scene_testing.h"
#include "picture/screen.h"

namespace {

uint32_t clock_at(uint32_t pattern, uint32_t m) { return pattern * PATTERN_SAMPLES + PICTURE_INTERVAL * m; }

// Bubble rows that tell rows and columns apart: even rows "abcdefghij", odd
// rows "ABCDEFGHIJ", so digit d in screen row r shows letter d in r's case.
void fill_telling_bubbles() {
    for (int r = 0; r < BUBBLE_ROWS; ++r)
        for (int d = 0; d < BUBBLE_COLUMNS; ++d) bubble_field[r * BUBBLE_COLUMNS + d] = char((r % 2 ? 'A' : 'a') + d);
}

// Composes one picture from a known state; the screen starts as NULs so a
// cell the composition leaves unwritten shows up.
void compose_at(uint32_t pattern, uint32_t m, int32_t counter, int32_t offset) {
    current_screen = screen_buffer;
    std::srand(1);
    fill_telling_bubbles();
    picture_counter = counter;
    crates_offset = offset;
    sample_clock = clock_at(pattern, m);
    std::memset(screen_buffer, 0, SCREEN_CELLS);
    compose_scene();
}

char cell(int row, int column) { return screen_buffer[row * SCREEN_COLUMNS + column]; }
std::string screen_row(int row) { return std::string(screen_buffer + row * SCREEN_COLUMNS, SCREEN_COLUMNS); }

// A fixture is 14 lines, each the row's 49 cells between two '|'.
std::vector<std::string> load_fixture(const std::string& name) {
    std::ifstream in(std::string(BEERTV_SOURCE_DIR) + "/tests/picture/fixtures/" + name + ".txt");
    std::vector<std::string> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.size() == SCREEN_COLUMNS + 2 && line.front() == '|' && line.back() == '|')
            rows.push_back(line.substr(1, SCREEN_COLUMNS));
        else
            rows.push_back("malformed fixture line: " + line);
    }
    return rows;
}

struct known_cell {
    int row, column;
    char expected;
};

struct picture_case {
    const char* fixture;
    uint32_t pattern, m;
    int32_t counter, offset;
    std::vector<known_cell> cells;  // worked out from the drawing rules, independent of the fixture
};

const picture_case picture_cases[] = {
    // Pattern 0, m 0: the hand is at column 49, wholly off; mugs at -4 and 18;
    // unshifted faces show through the right mug's "!" columns; the bubbles
    // advance (counter 0), so row r shows the old row r + 1; crates offset 3.
    {"first_picture", 0, 0, 0, 0,
     {{0, 0, '-'}, {0, 7, '.'}, {0, 8, ' '}, {0, 21, '-'}, {0, 29, '.'}, {1, 18, '('}, {1, 19, '~'},
      {1, 20, '`'}, {2, 0, '/'}, {2, 1, 'D'}, {9, 0, 'c'}, {3, 48, ' '}, {11, 0, '-'}, {11, 4, '.'},
      {12, 0, 'W'}}},
    // Pattern 2, m 0, faces shift 3: a face's "_~)" between the two mugs on
    // row 6, ":P" on row 2 at 40; crates redrawn to 3.
    {"even_m0", 2, 0, 13, 5,
     {{6, 16, '|'}, {6, 17, '_'}, {6, 18, '~'}, {6, 19, ')'}, {6, 20, 'o'}, {2, 1, 'd'}, {2, 40, ':'},
      {2, 41, 'P'}, {11, 0, '-'}}},
    // Hand at (32, 0) under the mug at 18: the mug's "`" covers the hand on row 3.
    {"even_m39", 2, 39, 51, 4,
     {{0, 39, '-'}, {0, 40, '.'}, {3, 32, '.'}, {3, 33, '/'}, {3, 35, '`'}, {1, 15, ':'}, {1, 16, 'P'},
      {1, 47, ':'}, {1, 48, 'P'}, {11, 0, '-'}, {11, 3, '.'}}},
    // Carried mug at (20, 0); the mug at -4 stays.
    {"even_m40", 2, 40, 52, 4, {{0, 0, '-'}, {0, 23, '-'}, {0, 31, '.'}, {2, 21, '|'}, {9, 22, 'A'}}},
    {"even_m79", 2, 79, 91, 4, {{0, 0, '-'}, {0, 39, '-'}, {0, 47, '.'}, {9, 38, 'A'}, {9, 48, '`'}}},
    // Hand at (49, -2), off; faces shift 40; crates keep offset 7.
    {"odd_m0", 3, 0, 162, 7,
     {{0, 0, '-'}, {1, 26, '('}, {1, 42, '('}, {5, 19, ':'}, {5, 20, 'P'}, {11, 0, '.'}, {12, 0, '|'}}},
    // Hand at (10, 0), partly under the mug at -4.
    {"odd_m39", 3, 39, 201, 7,
     {{0, 17, '-'}, {0, 18, '.'}, {3, 9, ':'}, {3, 10, '.'}, {3, 11, '/'}, {3, 13, '`'}}},
    // Carried mug at (-1, 0); nothing stands at -4 any more.
    {"odd_m40", 3, 40, 202, 7, {{0, 0, ' '}, {0, 2, '-'}, {0, 10, '.'}, {9, 0, '`'}, {9, 1, 'A'}, {10, 0, '='}}},
    {"odd_m79", 3, 79, 241, 7, {{0, 0, ' '}, {0, 39, '-'}, {9, 38, 'A'}}},
    // Offered mug still at -165: the ring shows; the ray along y = 28 is the
    // top pixel row of screen row 7; a 4-letter name in columns 15 to 35.
    {"second_m80", 14, 80, 93, 0,
     {{3, 23, '.'}, {3, 24, '-'}, {3, 25, '.'}, {4, 22, '`'}, {4, 26, '`'}, {5, 21, '.'}, {5, 24, ' '},
      {5, 27, '.'}, {7, 40, '~'}, {7, 48, '~'}, {11, 7, '+'}, {11, 43, '+'}, {12, 7, '|'}, {12, 43, '|'},
      {12, 14, ' '}, {12, 15, 'T'}, {12, 35, 'a'}, {12, 36, ' '}}},
    // Offered mug at -8; the name's digit stays a digit.
    {"second_m106", 81, 106, 119, 0,
     {{10, 19, '='}, {10, 30, '='}, {10, 31, ' '}, {9, 20, 'A'}, {9, 29, 'J'}, {2, 20, 'a'}, {2, 27, '\\'},
      {3, 23, 'D'}, {12, 13, ' '}, {12, 14, 'T'}, {12, 36, '7'}, {12, 37, ' '}}},
    // Offered mug at -7; a 15-letter name fills columns 9 to 40.
    {"second_m120", 80, 120, 133, 0,
     {{10, 20, '='}, {10, 31, '='}, {10, 32, ' '}, {9, 21, 'A'}, {12, 8, ' '}, {12, 9, 'T'}, {12, 40, 'e'},
      {12, 41, ' '}}},
    // The last pattern: no mug at -4, the one at 18 as usual.
    {"last_m39", 98, 39, 44, 2,
     {{0, 0, ' '}, {2, 0, ':'}, {2, 1, 'P'}, {0, 21, '-'}, {0, 29, '.'}, {0, 39, '-'}, {0, 40, '.'},
      {11, 0, '-'}, {11, 5, '.'}}},
    {"last_m60", 98, 60, 65, 2, {{0, 0, ' '}, {1, 2, '('}, {0, 28, '-'}, {0, 36, '.'}}},
};

TEST(ScenePictures, MatchTheirFixturesCellForCell) {
    for (const picture_case& c : picture_cases) {
        SCOPED_TRACE(c.fixture);
        compose_at(c.pattern, c.m, c.counter, c.offset);
        for (const known_cell& k : c.cells)
            EXPECT_EQ(cell(k.row, k.column), k.expected) << "row " << k.row << " column " << k.column;
        const std::vector<std::string> expected = load_fixture(c.fixture);
        ASSERT_EQ(expected.size(), size_t(SCREEN_ROWS));
        for (int r = 0; r < SCREEN_ROWS; ++r) EXPECT_EQ(screen_row(r), expected[r]) << "row " << r;
        EXPECT_EQ(picture_counter, c.counter + 1);
    }
}

TEST(ScenePictures, FirstCompositionDrawsTheCratesOffsetBeforeTheBubbles) {
    std::srand(1);
    const int offset = std::rand() % 10;
    char new_bubbles[BUBBLE_COLUMNS];
    for (char& b : new_bubbles) b = BUBBLE_CHARS[std::rand() % BUBBLE_CHAR_COUNT];
    compose_at(0, 0, 0, 42);
    EXPECT_EQ(crates_offset, offset);
    EXPECT_EQ(std::string(bubble_field + 13 * BUBBLE_COLUMNS, BUBBLE_COLUMNS),
              std::string(new_bubbles, BUBBLE_COLUMNS));
}

TEST(ScenePictures, CratesOffsetIsRedrawnOnlyAtTheStartOfEvenPatterns) {
    struct moment {
        uint32_t pattern, m;
        bool redrawn;
    };
    const moment moments[] = {{0, 0, true}, {2, 0, true}, {96, 0, true}, {1, 0, false},
                              {3, 0, false}, {2, 1, false}, {2, 80, false}, {97, 158, false}};
    std::srand(1);
    const int first = std::rand() % 10;
    for (const moment& at : moments) {
        compose_at(at.pattern, at.m, 1, 42);
        EXPECT_EQ(crates_offset, at.redrawn ? first : 42) << at.pattern << " m " << at.m;
    }
}

TEST(ScenePositions, PhaseIsTheFloatOfTheCompositionsShareOfTheHalf) {
    for (uint32_t m = 0; m < 80; ++m) EXPECT_EQ(scene_phase(clock_at(5, m)), float(m / 79.5)) << m;
    for (uint32_t m = 80; m < 159; ++m) EXPECT_EQ(scene_phase(clock_at(5, m)), float((2.0 * m - 159) / 159)) << m;
}

// Each row: for every composition m from first to last of the pattern, the
// column or position expected.
struct column_span {
    uint32_t pattern, first, last;
    int column;
};

TEST(ScenePositions, OfferedMugSlidesInFromTheLeft) {
    const column_span spans[] = {
        {7, 80, 80, -165},
        {7, 81, 81, -58},  // 10 / (p x 10) just below 53
        {7, 82, 82, -37},
        {7, 105, 105, -9},
        {7, 106, 119, -8},  // just below 3 at m = 106
        {7, 120, 158, -7},
    };
    for (const column_span& s : spans)
        for (uint32_t m = s.first; m <= s.last; ++m)
            EXPECT_EQ(offered_mug_column(scene_phase(clock_at(s.pattern, m))), s.column) << "m " << m;
}

TEST(ScenePositions, ReachingHand) {
    struct hand_span {
        uint32_t pattern, first, last;
        screen_position at;
    };
    const hand_span spans[] = {
        {2, 0, 0, {49, 0}},
        {2, 39, 39, {32, 0}},
        {3, 0, 0, {49, -2}},
        {3, 39, 39, {10, 0}},
    };
    for (const hand_span& s : spans)
        for (uint32_t m = s.first; m <= s.last; ++m) {
            const screen_position hand = reaching_hand_position(s.pattern, scene_phase(clock_at(s.pattern, m)));
            EXPECT_EQ(hand.x, s.at.x) << "pattern " << s.pattern << " m " << m;
            EXPECT_EQ(hand.y, s.at.y) << "pattern " << s.pattern << " m " << m;
        }
    // The dip of odd patterns is truncated toward zero, not floored; even
    // patterns stay on row 0.
    const column_span rows[] = {{3, 0, 0, -2}, {3, 1, 26, -1}, {3, 27, 39, 0}, {4, 0, 39, 0}};
    for (const column_span& s : rows)
        for (uint32_t m = s.first; m <= s.last; ++m)
            EXPECT_EQ(reaching_hand_position(s.pattern, scene_phase(clock_at(s.pattern, m))).y, s.column)
                << "pattern " << s.pattern << " m " << m;
}

TEST(ScenePositions, CarriedMug) {
    const column_span spans[] = {
        {2, 40, 40, 20}, {2, 79, 79, 36}, {3, 79, 79, 36}, {3, 40, 45, -1}, {3, 46, 49, 0},
    };
    for (const column_span& s : spans)
        for (uint32_t m = s.first; m <= s.last; ++m)
            EXPECT_EQ(carried_mug_column(s.pattern, scene_phase(clock_at(s.pattern, m))), s.column)
                << "pattern " << s.pattern << " m " << m;
}

TEST(ScenePictures, LastPatternNeverShowsTheMugAtMinusFour) {
    for (uint32_t m = 0; m < 80; ++m) {
        compose_at(98, m, 1, 0);
        EXPECT_NE(cell(0, 0), '-') << m;
        if (m <= 39) {
            EXPECT_EQ(cell(0, 21), '-') << m;  // the mug at 18 until it is picked up
        }
        compose_at(96, m, 1, 0);
        EXPECT_EQ(cell(0, 0), '-') << m;
    }
}

std::string name_of(uint32_t pattern) {
    const char* bytes = name_table[pattern].data();
    return std::string(bytes, strnlen(bytes, NAME_BYTES));
}

TEST(SceneCard, EveryPatternsNameIsCentredOnColumn25) {
    for (uint32_t pattern = 0; pattern < uint32_t(SONG_PATTERNS); ++pattern) {
        compose_at(pattern, 120, 1, 0);
        const std::string text = "This beer is for " + name_of(pattern);
        const int start = 25 - int(text.size()) / 2;
        const std::string row = screen_row(12);
        EXPECT_EQ(row.substr(start, text.size()), text) << pattern;
        EXPECT_EQ(row.substr(8, start - 8), std::string(start - 8, ' ')) << pattern;
        const int end = start + int(text.size());
        EXPECT_EQ(row.substr(end, 43 - end), std::string(43 - end, ' ')) << pattern;
    }
}

TEST(SceneCard, FifteenAndFourLetterNames) {
    compose_at(80, 150, 1, 0);
    ASSERT_EQ(name_of(80).size(), 15u);
    EXPECT_EQ(screen_row(12).substr(7, 36), "| This beer is for Bartholomew-Joe  ");
    compose_at(14, 150, 1, 0);
    ASSERT_EQ(name_of(14).size(), 4u);
    EXPECT_EQ(screen_row(12).substr(7, 37), "|       This beer is for Olga       |");
}

// A glyph that came out as a digit is a placeholder like any other; only the
// card, written last, may keep digits.
TEST(SceneCard, DigitsSurviveOnlyOnTheCard) {
    int canvas_digits_replaced = 0;
    for (uint32_t m = 80; m < 159; ++m) {
        compose_at(81, m, 1, 0);
        const std::string text = "This beer is for " + name_of(81);
        const int start = 25 - int(text.size()) / 2;
        for (int r = 0; r < SCREEN_ROWS; ++r)
            for (int c = 0; c < SCREEN_COLUMNS; ++c) {
                const bool on_card_text = r == 12 && c >= start && c < start + int(text.size());
                if (!on_card_text) {
                    EXPECT_FALSE(cell(r, c) >= '0' && cell(r, c) <= '9') << m << ": " << r << "," << c;
                }
                const char glyph = match_glyph(r * SCREEN_COLUMNS + c);
                if (glyph >= '0' && glyph <= '9' && cell(r, c) == char((r % 2 ? 'A' : 'a') + (glyph - '0')))
                    ++canvas_digits_replaced;
            }
        EXPECT_EQ(screen_row(12).substr(start, text.size()), text);
    }
    EXPECT_GT(canvas_digits_replaced, 0);
}

TEST(SceneCounter, GrowsByOneInBothHalves) {
    compose_at(4, 10, 17, 0);
    EXPECT_EQ(picture_counter, 18);
    compose_scene();
    EXPECT_EQ(picture_counter, 19);
    compose_at(4, 100, 17, 0);
    EXPECT_EQ(picture_counter, 18);
}

}  // namespace
