#include "picture/canvas.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "assets/glyph_font.h"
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

char match_glyph(int cell) {
    const unsigned bits = unsigned(line_canvas[2 * cell]) << 8 | line_canvas[2 * cell + 1];
    if (bits == 0) return ' ';
    int best = 0;
    char result = ' ';
    for (int i = 0; i < GLYPH_COUNT; ++i) {
        const unsigned glyph = unsigned(glyph_font[i][0]) << 8 | glyph_font[i][1];
        const int score = 16 - std::popcount(uint16_t(bits ^ glyph));
        // Strictly greater: a tie keeps the lower code.
        if (score > best) {
            best = score;
            result = char(GLYPH_FIRST_CODE + i);
        }
    }
    return result;
}

void render_canvas() {
    for (int k = 0; k < SCREEN_CELLS; ++k) current_screen[k] = match_glyph(k);
}
