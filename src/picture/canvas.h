// The line canvas: each screen cell split into 4 x 4 one-bit pixels, lines
// drawn into it, and glyph matching that turns it back into characters.
#pragma once

inline constexpr int CANVAS_WIDTH = 196;
inline constexpr int CANVAS_HEIGHT = 56;

void clear_canvas();
// Sets the bits of the visited points with 1 <= x <= 195 and 1 <= y <= 55.
void draw_line(int x0, int y0, int x1, int y1);
// Every screen cell becomes its matched glyph.
void render_canvas();
