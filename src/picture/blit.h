// The one routine that places a sprite on the screen.
#pragma once
#include "common/sprite.h"

// Draws the sprite with its top-left character at screen column x, row y,
// clipped to the screen; either coordinate may lie off the screen.
void blit_sprite(const sprite* art, int x, int y);
