// Full-screen backgrounds, boxes and the rising bubble field.
#pragma once

// One row per screen row; column d is what the placeholder digit d shows.
inline constexpr int BUBBLE_ROWS = 14;
inline constexpr int BUBBLE_COLUMNS = 10;
inline constexpr int BUBBLE_ADVANCE_PERIOD = 10;
inline constexpr char BUBBLE_CHARS[] = "Oo.        ";
inline constexpr int BUBBLE_CHAR_COUNT = sizeof BUBBLE_CHARS - 1;

extern int lattice_shift;
extern char bubble_field[BUBBLE_ROWS * BUBBLE_COLUMNS];

void draw_intro_background();
void fill_noise_field();
void fill_tiled_field(const char* tile, int shift);
void draw_box(const char* box, int height, int top_row);
void advance_bubbles();
void fill_placeholders();
