// Lines on the 196 x 56 pixel canvas and the glyphs that stand for its cells.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "assets/glyph_font.h"
#include "picture/canvas_testing.h"
#include "picture/screen.h"

namespace {

using point_list = std::vector<std::pair<int, int>>;

point_list visited_points() {
    point_list points;
    // line_point_count counts points beyond the array's capacity too, so both limits are needed to
    // stay inside line_points.
    for (int i = 0; i < line_point_count && i < LINE_POINTS_CAPACITY; ++i)
        points.emplace_back(line_points[i].x, line_points[i].y);
    return points;
}

int set_bits() {
    int count = 0;
    for (uint8_t byte : line_canvas) count += std::popcount(byte);
    return count;
}

// The non-zero canvas bytes as index -> value.
std::vector<std::pair<int, int>> nonzero_bytes() {
    std::vector<std::pair<int, int>> bytes;
    for (int i = 0; i < CANVAS_BYTES; ++i)
        if (line_canvas[i] != 0) bytes.emplace_back(i, line_canvas[i]);
    return bytes;
}

class Canvas : public ::testing::Test {
protected:
    void SetUp() override {
        current_screen = screen_buffer;
        // Fills the canvas with non-zero bytes first, so that the test of clear_canvas cannot pass
        // on memory that was already zero.
        std::memset(line_canvas, 0xa5, CANVAS_BYTES);
        clear_canvas();
    }
};

TEST_F(Canvas, ClearZeroesEveryByte) { EXPECT_TRUE(nonzero_bytes().empty()); }

TEST_F(Canvas, ShortLinesSetTheExpectedBytes) {
    using byte_list = std::vector<std::pair<int, int>>;
    struct example {
        int x0, y0, x1, y1;
        byte_list bytes;
    };
    // Each 4 by 4 pixel cell takes two bytes: the first holds its upper two rows, the second its
    // lower two, with the upper row in the high four bits and the leftmost pixel in the highest
    // bit of each four. Pixels (5, 6) and (6, 6) lie in cell 1 * 49 + 1 = 50, third row, columns 1
    // and 2, which gives byte 101 the value 0x60.
    const example examples[] = {
        {5, 6, 6, 6, {{101, 0x60}}},
        {10, 5, 20, 5, {{102, 0x03}, {104, 0x0f}, {106, 0x0f}, {108, 0x08}}},
        // (0, 0) is visited but lies outside the drawable range.
        {0, 0, 3, 3, {{0, 0x04}, {1, 0x21}}},
        // Equal end points draw nothing, not even the one point.
        {5, 6, 5, 6, {}},
    };
    for (const example& e : examples) {
        SCOPED_TRACE(testing::Message() << e.x0 << "," << e.y0 << " -> " << e.x1 << "," << e.y1);
        clear_canvas();
        draw_line(e.x0, e.y0, e.x1, e.y1);
        EXPECT_EQ(nonzero_bytes(), e.bytes);
    }
    clear_canvas();
    draw_line(0, 0, 3, 3);
    // The point list records where the walk went, not what was drawn, so (0, 0) appears here
    // though its bit is not set.
    EXPECT_EQ(visited_points(), (point_list{{0, 0}, {1, 1}, {2, 2}, {3, 3}}));
}

TEST_F(Canvas, RayTowardsLargerXEndsOnItsEndPointOutsideTheCanvas) {
    draw_line(98, 28, 196, 29);
    const point_list points = visited_points();
    // Both ends count: x runs from 98 to 196, which is 99 points.
    ASSERT_EQ(points.size(), 99u);
    EXPECT_EQ(points.front(), std::make_pair(98, 28));
    EXPECT_EQ(points.back(), std::make_pair(196, 29));
    int first_lower = -1;
    for (size_t i = 0; i < points.size(); ++i)
        if (points[i].second == 29) {
            first_lower = int(i);
            break;
        }
    ASSERT_NE(first_lower, -1);
    // The line falls by one row over 98 columns, and the step comes halfway, at 98 + 49 = 147.
    EXPECT_EQ(points[first_lower], std::make_pair(147, 29));
    EXPECT_EQ(set_bits(), 98);  // (196, 29) is skipped
}

TEST_F(Canvas, RaysTowardsSmallerCoordinatesStopEarly) {
    draw_line(98, 28, 0, 27);
    point_list expected{{98, 28}};
    // The walk ends at x = 49, well before the requested end at 0. With the starting point that
    // makes 1 + 49 = 50 pixels.
    for (int x = 97; x >= 49; --x) expected.emplace_back(x, 27);
    EXPECT_EQ(visited_points(), expected);
    EXPECT_EQ(set_bits(), 50);

    clear_canvas();
    draw_line(98, 28, 100, 0);
    expected = {{98, 28}};
    // Six points at x = 99 and fourteen at x = 100 follow the start, 21 in all, and the walk ends
    // at y = 8.
    for (int y = 27; y >= 22; --y) expected.emplace_back(99, y);
    for (int y = 21; y >= 8; --y) expected.emplace_back(100, y);
    EXPECT_EQ(visited_points(), expected);
    EXPECT_EQ(set_bits(), 21);
}

TEST_F(Canvas, VerticalRayRunsOffTheBottom) {
    draw_line(98, 28, 98, 60);
    // The walk goes on below the canvas to y = 60, which is 33 points, and only the rows up to 55
    // set bits.
    EXPECT_EQ(line_point_count, 33);
    EXPECT_EQ(set_bits(), 28);  // y = 28 to 55
    EXPECT_EQ(visited_points().back(), std::make_pair(98, 60));
}

TEST_F(Canvas, LinesAccumulateUntilCleared) {
    draw_line(5, 6, 6, 6);
    draw_line(10, 5, 20, 5);
    // The result is the union of the two lines' bytes, so draw_line must not clear the canvas
    // itself.
    EXPECT_EQ(nonzero_bytes(),
              (std::vector<std::pair<int, int>>{{101, 0x60}, {102, 0x03}, {104, 0x0f}, {106, 0x0f}, {108, 0x08}}));
}

TEST_F(Canvas, LongLinesKeepTheirFirstPointsAndCountAll) {
    draw_line(-5000, 10, 5000, 10);
    // The count covers both ends of the walk, 5000 + 5000 + 1, even where the points no longer fit
    // in the array.
    EXPECT_EQ(line_point_count, 10001);
    EXPECT_EQ(visited_points().front(), std::make_pair(-5000, 10));
    EXPECT_EQ(set_bits(), 195);  // x = 1 to 195 on row 10
}

// Writes a cell's pixels directly, first the byte for its upper two rows, then the one for its
// lower two.
void set_cell(int cell, uint8_t first, uint8_t second) {
    line_canvas[2 * cell] = first;
    line_canvas[2 * cell + 1] = second;
}

TEST_F(Canvas, GlyphMatchExamples) {
    struct example {
        uint8_t first, second;
        char expected;
    };
    // Read each hex digit as one row of four pixels: 0x84, 0x21 is 1000, 0100, 0010, 0001, a
    // diagonal from top left to bottom right. A single pixel, as in 0x80, 0x00, still gives a
    // space.
    const example examples[] = {
        {0x00, 0x00, ' '}, {0xff, 0xff, '&'}, {0x00, 0x0f, '_'},  {0xf0, 0x00, '~'}, {0x66, 0x66, '|'},
        {0x0f, 0xf0, '='}, {0x84, 0x21, '\\'}, {0x12, 0x48, ','}, {0x80, 0x00, ' '},
    };
    // The first cell, one in between and the last show that the match reads the bytes of the cell
    // it was asked for.
    for (int cell : {0, 337, SCREEN_CELLS - 1}) {
        for (const example& e : examples) {
            set_cell(cell, e.first, e.second);
            EXPECT_EQ(match_glyph(cell), e.expected)
                << "cell " << cell << " bytes " << std::hex << int(e.first) << " " << int(e.second);
        }
    }
}

// Packs the bytes in the order set_cell takes them, so 0x12 and 0x48 become 0x1248 and compare
// directly with a cell pattern.
uint16_t glyph_bits(int index) { return uint16_t(glyph_font[index][0] << 8 | glyph_font[index][1]); }

// Agreeing pixels counted one at a time, the first strictly better glyph winning.
char best_glyph_one_bit_at_a_time(uint16_t cell) {
    if (cell == 0) return ' ';
    int best = 0;
    char result = ' ';
    for (int i = 0; i < GLYPH_COUNT; ++i) {
        int score = 0;
        // Each comparison adds 1 when the pixels agree, set or clear alike, so a perfect match
        // scores 16.
        for (int bit = 0; bit < 16; ++bit) score += ((cell >> bit) & 1) == ((glyph_bits(i) >> bit) & 1);
        // Strictly greater, so on a tie the glyph with the lower code stays. With >= the last of
        // several equal glyphs would win.
        if (score > best) {
            best = score;
            result = char(GLYPH_FIRST_CODE + i);
        }
    }
    return result;
}

TEST_F(Canvas, EveryCellPatternMatchesThePixelCountAndSkipsTheHiddenTwins) {
    const std::string never_returned = "689<@DNTXo";
    int mismatches = 0;
    // The counter must be wider than 16 bits: a uint16_t would wrap from 0xffff to 0 and the loop
    // would not end.
    for (unsigned bits = 0; bits <= 0xffff; ++bits) {
        set_cell(5, uint8_t(bits >> 8), uint8_t(bits));
        const char c = match_glyph(5);
        ASSERT_TRUE(c >= ' ' && c <= '~') << std::hex << bits;
        ASSERT_EQ(never_returned.find(c), std::string::npos) << c << " for " << std::hex << bits;
        // Counts all the mismatches but prints only the first four, so a broken matcher does not
        // flood the log; the check after the loop shows the total.
        if (c != best_glyph_one_bit_at_a_time(uint16_t(bits)) && ++mismatches < 5)
            ADD_FAILURE() << "cell " << std::hex << bits << " gave " << c;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Canvas, AGlyphsOwnBitmapGivesTheFirstCharacterDrawnThatWay) {
    for (int i = 1; i < GLYPH_COUNT; ++i) {
        int first = i;
        // Looks for the lowest index with the same bitmap. Both glyphs would score 16, and the
        // matcher keeps the first to reach the best score.
        for (int j = 0; j < i; ++j)
            if (glyph_bits(j) == glyph_bits(i)) {
                first = j;
                break;
            }
        set_cell(100, glyph_font[i][0], glyph_font[i][1]);
        EXPECT_EQ(match_glyph(100), char(GLYPH_FIRST_CODE + first)) << char(GLYPH_FIRST_CODE + i);
    }
    set_cell(100, 0x66, 0x44);  // '!' shares its bitmap with no other glyph
    EXPECT_EQ(match_glyph(100), '!');
}

TEST_F(Canvas, RenderWritesEveryCellWithItsGlyph) {
    // A fan of 30 rays from the centre, with end points from x = -7 to x = 196 in steps of 7,
    // alternating between the top and the bottom edge.
    for (int i = 0; i < 30; ++i) draw_line(98, 28, 98 + (i - 15) * 7, i % 2 == 0 ? 0 : 56);
    // Zero is outside the printable range checked below, so a cell that render_canvas skips is
    // caught.
    std::memset(screen_buffer, 0, SCREEN_CELLS);
    render_canvas();
    int drawn = 0;
    for (int k = 0; k < SCREEN_CELLS; ++k) {
        ASSERT_EQ(screen_buffer[k], match_glyph(k)) << k;
        ASSERT_TRUE(screen_buffer[k] >= ' ' && screen_buffer[k] <= '~') << k;
        drawn += screen_buffer[k] != ' ';
    }
    // Keeps a blank screen from passing, since blank cells would also agree with match_glyph on an
    // empty canvas.
    EXPECT_GT(drawn, 100);
}

}  // namespace
