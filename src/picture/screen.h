// The 49 x 14 picture, the overlay laid over it and the painter.
#pragma once

inline constexpr int SCREEN_COLUMNS = 49;
inline constexpr int SCREEN_ROWS = 14;
inline constexpr int SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;

extern char screen_buffer[SCREEN_CELLS];
extern char* current_screen;
extern char overlay_buffer[SCREEN_CELLS];

void merge_overlay();
// Writes the picture into stdout's buffer relative to the saved cursor; no flush.
void paint_screen();
