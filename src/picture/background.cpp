/*
 * Edits current_screen in place, so call order decides what shows: a fill covers the whole screen,
 * a box overwrites what lies under it, and fill_placeholders changes only digits already drawn.
 * The lattice shift and the bubble field persist between pictures until rewind_background clears
 * them.
 */
#include "picture/background.h"

#include <cstdlib>
#include <cstring>

#include "assets/boxes.h"
#include "assets/tiles.h"
#include "common/intro_mode.h"
#include "picture/background_testing.h"
#include "picture/scene.h"
#include "picture/screen.h"

int lattice_shift = 0;

namespace {

constexpr int MESSAGE_BOX_TOP = 3;

}  // namespace

// Empty until the start-up advances have filled every row.
char bubble_field[BUBBLE_ROWS * BUBBLE_COLUMNS] = {};

void draw_intro_background() {
    switch (intro_mode) {
    case INTRO_MODE_NOISE:
        fill_noise_field();
        break;
    case INTRO_MODE_MESSAGE:
        fill_tiled_field(lattice_tile, lattice_shift);
        ++lattice_shift;
        draw_box(message_box, MESSAGE_BOX_ROWS, MESSAGE_BOX_TOP);
        break;
    default:
        break;
    }
}

void rewind_background() {
    std::memset(bubble_field, 0, sizeof bubble_field);
    lattice_shift = 0;
}

void fill_noise_field() {
    for (int i = 0; i < SCREEN_CELLS; ++i) current_screen[i] = NOISE_CHARS[std::rand() % NOISE_CHAR_COUNT];
}

// The shift moves columns as well as rows, so a growing one slides the pattern up and left. It
// must not be negative, since % would then give a negative index.
void fill_tiled_field(const char* tile, int shift) {
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        const char* tile_row = tile + ((row + shift) % TILE_ROWS) * TILE_COLUMNS;
        for (int column = 0; column < SCREEN_COLUMNS; ++column)
            current_screen[row * SCREEN_COLUMNS + column] = tile_row[(column + shift) % TILE_COLUMNS];
    }
}

// Not clipped: every row of the box must lie on the screen.
void draw_box(const char* box, int height, int top_row) {
    for (int i = 0; i < height; ++i)
        std::memcpy(current_screen + (top_row + i) * SCREEN_COLUMNS + BOX_LEFT, box + i * BOX_WIDTH, BOX_WIDTH);
}

// The new row is copied up but also stays in place, so the bottom two rows match until the next
// advance overwrites the lower one.
void advance_bubbles() {
    char* bottom = bubble_field + (BUBBLE_ROWS - 1) * BUBBLE_COLUMNS;
    for (int d = 0; d < BUBBLE_COLUMNS; ++d) bottom[d] = BUBBLE_CHARS[std::rand() % BUBBLE_CHAR_COUNT];
    std::memmove(bubble_field, bubble_field + BUBBLE_COLUMNS, (BUBBLE_ROWS - 1) * BUBBLE_COLUMNS);
}

void advance_bubbles_on_schedule() {
    if (picture_counter % BUBBLE_ADVANCE_PERIOD == 0) advance_bubbles();
}

// Run once per picture, since it may also advance the bubbles. A 7 in row 3 becomes
// bubble_field[37].
void fill_placeholders() {
    advance_bubbles_on_schedule();
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        char* cells = current_screen + row * SCREEN_COLUMNS;
        const char* bubbles = bubble_field + row * BUBBLE_COLUMNS;
        for (int column = 0; column < SCREEN_COLUMNS; ++column)
            if (cells[column] >= '0' && cells[column] <= '9') cells[column] = bubbles[cells[column] - '0'];
    }
}
