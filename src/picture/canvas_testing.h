// The canvas's insides, for its tests: the pixel bytes, the points the last
// line visited, and the glyph match of a single cell.
#pragma once
#include <cstdint>

#include "picture/canvas.h"

// Two bytes per screen cell.
inline constexpr int CANVAS_BYTES = 2 * (CANVAS_WIDTH / 4) * (CANVAS_HEIGHT / 4);

// Screen cell k owns bytes 2k (pixel rows 0, 1) and 2k + 1 (rows 2, 3).
extern uint8_t line_canvas[CANVAS_BYTES];

struct line_point {
    int x;
    int y;
};

// The points the last draw_line visited, in order (inside the drawable range
// or not). Only the first LINE_POINTS_CAPACITY are kept; line_point_count
// counts them all.
inline constexpr int LINE_POINTS_CAPACITY = 256;
extern line_point line_points[LINE_POINTS_CAPACITY];
extern int line_point_count;

// The printable character whose glyph agrees with cell k in the most pixels.
char match_glyph(int cell);
