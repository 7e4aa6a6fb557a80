// A constant ASCII picture: the type the sprite art is written in and the
// painter places on the screen.
#pragma once

// Pixels are row-major, rows back to back, width x height characters.
struct sprite {
    const char* pixels;
    int width;
    int height;
};

// The one character a blit never writes; spaces are opaque.
inline constexpr char SPRITE_TRANSPARENT = '!';
