// Full-screen backgrounds, boxes and the rising bubble field.
#pragma once

inline constexpr int INTRO_MODE_NOISE = 0;
inline constexpr int INTRO_MODE_MESSAGE = 1;
inline constexpr int INTRO_MODE_QUIET = 3;

extern int intro_mode;
extern int lattice_shift;

void draw_intro_background();
void fill_noise_field();
void fill_tiled_field(const char* tile, int shift);
void draw_box(const char* box, int height, int top_row);
void advance_bubbles();
void fill_placeholders();
