// Full-screen backgrounds, boxes and the rising bubble field.
#pragma once

void draw_intro_background();
void fill_noise_field();
void fill_tiled_field(const char* tile, int shift);
void draw_box(const char* box, int height, int top_row);
void advance_bubbles();
// The bubbles rise at every BUBBLE_ADVANCE_PERIOD-th picture of the song.
void advance_bubbles_on_schedule();
// Back to the start: no bubbles yet, the lattice unshifted.
void rewind_background();
void fill_placeholders();
