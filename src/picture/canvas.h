// The line canvas: each screen cell split into 4 x 4 one-bit pixels, lines
// drawn into it, and glyph matching that turns it back into characters.
#pragma once
#include <cstdint>

inline constexpr int CANVAS_WIDTH = 196;
inline constexpr int CANVAS_HEIGHT = 56;
inline constexpr int CANVAS_BYTES = 1372;  // two bytes per screen cell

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

void clear_canvas();
// Sets the bits of the visited points with 1 <= x <= 195 and 1 <= y <= 55.
void draw_line(int x0, int y0, int x1, int y1);
// The printable character whose glyph agrees with cell k in the most pixels.
char match_glyph(int cell);
// Every screen cell becomes its matched glyph.
void render_canvas();
