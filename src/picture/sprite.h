// Constant ASCII pictures and the one routine that places them on the screen.
#pragma once

// Pixels are row-major, rows back to back, width x height characters.
struct sprite {
    const char* pixels;
    int width;
    int height;
};

// The one character a blit never writes; spaces are opaque.
inline constexpr char SPRITE_TRANSPARENT = '!';

// Draws the sprite with its top-left character at screen column x, row y,
// clipped to the screen; either coordinate may lie off the screen.
void blit_sprite(const sprite* art, int x, int y);
