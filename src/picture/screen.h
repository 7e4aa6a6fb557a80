// The 49 x 14 picture, the overlay laid over it and the painter.
#pragma once
#include "common/television_layout.h"


inline constexpr int SCREEN_COLUMNS = PICTURE_COLUMNS;
inline constexpr int SCREEN_ROWS = PICTURE_ROWS;
inline constexpr int SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;

extern char screen_buffer[SCREEN_CELLS];
extern char* current_screen;
extern char overlay_buffer[SCREEN_CELLS];

void merge_overlay();
// Writes the picture into stdout's buffer relative to the saved cursor; no flush.
void paint_screen();
