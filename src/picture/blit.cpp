/*
 * Copies a sprite's characters onto current_screen cell by cell, leaving out transparent ones and
 * those off the screen.
 */
#include "picture/blit.h"

#include <cstdint>

#include "picture/screen.h"

void blit_sprite(const sprite* art, int x, int y) {
    for (int i = 0; i < art->height; ++i) {
        // Wide arithmetic: an origin near the int limits must clip, not wrap.
        const int64_t row = int64_t(y) + i;
        if (row < 0 || row >= SCREEN_ROWS) continue;
        for (int j = 0; j < art->width; ++j) {
            const int64_t column = int64_t(x) + j;
            if (column < 0 || column >= SCREEN_COLUMNS) continue;
            // Indexed by the sprite's own i and j, so clipping shifts nothing: at x = -4 the first
            // visible column is j = 4.
            const char pixel = art->pixels[i * art->width + j];
            if (pixel != SPRITE_TRANSPARENT) current_screen[row * SCREEN_COLUMNS + column] = pixel;
        }
    }
}
