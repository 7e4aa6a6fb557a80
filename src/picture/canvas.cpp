#include "picture/canvas.h"

#include <cstdlib>
#include <cstring>

#include "assets/glyph_font.h"
#include "picture/canvas_testing.h"
#include "picture/screen.h"

uint8_t line_canvas[CANVAS_BYTES];
line_point line_points[LINE_POINTS_CAPACITY];
int line_point_count = 0;

namespace {

void visit_point(int x, int y) {
    if (line_point_count < LINE_POINTS_CAPACITY) line_points[line_point_count] = {x, y};
    ++line_point_count;
    // Column 0 and row 0 stay empty: the drawable range starts at 1.
    if (x < 1 || x > CANVAS_WIDTH - 1 || y < 1 || y > CANVAS_HEIGHT - 1) return;
    const int byte = 2 * (x / 4 + (y / 4) * SCREEN_COLUMNS) + (y % 4) / 2;
    const int bit = 4 * (1 - y % 2) + (3 - x % 4);
    line_canvas[byte] |= uint8_t(1u << bit);
}

int direction(int from, int to) { return from < to ? 1 : (from > to ? -1 : 0); }

}  // namespace

void clear_canvas() { std::memset(line_canvas, 0, sizeof line_canvas); }

void draw_line(int x0, int y0, int x1, int y1) {
    line_point_count = 0;
    const int dx = std::abs(x1 - x0);
    const int dy = std::abs(y1 - y0);
    if (x0 == x1 && y0 == y1) return;
    const int sx = direction(x0, x1);
    const int sy = direction(y0, y1);
    int x = x0;
    int y = y0;
    int e = 0;
    // The step tests carry the signs on both sides, so a line whose major
    // axis runs towards smaller values steps early and stops as soon as either
    // coordinate has passed its end: both loop conditions matter.
    if (dx >= dy) {
        while (sx * x <= sx * x1 && sy * y <= sy * y1) {
            visit_point(x, y);
            e += dy;
            if (sy != 0 && 2 * e + sy * dy >= sx * dx) {
                y += sy;
                e -= dx;
            }
            x += sx;
        }
    } else {
        while (sy * y <= sy * y1 && sx * x <= sx * x1) {
            visit_point(x, y);
            e += dx;
            if (sx != 0 && 2 * e + sx * dx >= sy * dy) {
                x += sx;
                e -= dy;
            }
            y += sy;
        }
    }
}

namespace {

constexpr int CELL_PATTERNS = 1 << 16;

uint16_t glyph_bits(int index) { return uint16_t(glyph_font[index][0] << 8 | glyph_font[index][1]); }

// The best glyph for every possible cell, so a picture costs one lookup per
// cell instead of 95 comparisons. The best glyph is the one at the smallest
// Hamming distance, the lowest code among equals; a breadth-first walk over
// single-bit changes, outward from the glyphs, finds it for all cells in one
// pass: a cell's nearest glyphs are those of its neighbours one step closer.
struct glyph_lookup {
    char best[CELL_PATTERNS];
};

glyph_lookup build_glyph_lookup() {
    glyph_lookup table{};
    static uint8_t distance[CELL_PATTERNS];
    static uint16_t queue[CELL_PATTERNS];
    std::memset(distance, 0xff, sizeof distance);
    int head = 0;
    int tail = 0;
    for (int i = 0; i < GLYPH_COUNT; ++i) {
        const uint16_t bits = glyph_bits(i);
        if (distance[bits] != 0xff) continue;  // a later twin never wins
        distance[bits] = 0;
        table.best[bits] = char(GLYPH_FIRST_CODE + i);
        queue[tail++] = bits;
    }
    while (head < tail) {
        const uint16_t cell = queue[head++];
        for (int bit = 0; bit < 16; ++bit) {
            const uint16_t next = uint16_t(cell ^ (1u << bit));
            if (distance[next] == 0xff) {
                distance[next] = uint8_t(distance[cell] + 1);
                table.best[next] = table.best[cell];
                queue[tail++] = next;
            } else if (distance[next] == distance[cell] + 1 && table.best[cell] < table.best[next]) {
                table.best[next] = table.best[cell];
            }
        }
    }
    return table;
}

const glyph_lookup& glyph_table() {
    static const glyph_lookup table = build_glyph_lookup();
    return table;
}

uint16_t cell_bits(int cell) { return uint16_t(line_canvas[2 * cell] << 8 | line_canvas[2 * cell + 1]); }

}  // namespace

char match_glyph(int cell) {
    const uint16_t bits = cell_bits(cell);
    if (bits == 0) return ' ';
    return glyph_table().best[bits];
}

void render_canvas() {
    const glyph_lookup& table = glyph_table();
    for (int k = 0; k < SCREEN_CELLS; ++k) current_screen[k] = table.best[cell_bits(k)];
}
