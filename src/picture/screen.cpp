/*
 * Holds the picture as characters and prints it at its place in the television. merge_overlay
 * changes the picture behind current_screen, so that pointer, null at first, must be set before
 * either function runs.
 */
#include "picture/screen.h"

#include <cstdio>

char screen_buffer[SCREEN_CELLS];
char* current_screen = nullptr;
char overlay_buffer[SCREEN_CELLS];

namespace {
// From the corner saved by the intro, television cell (1, 1), to the picture's
// top-left cell.
constexpr fixed_text PAINT_START = [] {
    fixed_text t;
    t.text("\x1b[u\x1b[").number(PICTURE_LEFT_COLUMN - 1).text("C\x1b[").number(PICTURE_TOP_ROW - 1).text("B");
    return t;
}();
}  // namespace

void merge_overlay() {
    for (int i = 0; i < SCREEN_CELLS; ++i)
        if (overlay_buffer[i] != 0) current_screen[i] = overlay_buffer[i];
}

void paint_screen() {
    std::fputs(PAINT_START.c_str(), stdout);
    for (int row = 0; row < SCREEN_ROWS; ++row) {
        const char* cells = current_screen + row * SCREEN_COLUMNS;
        for (int column = 0; column < SCREEN_COLUMNS; ++column) std::putchar(cells[column]);
        // Printing moved the cursor 49 columns right, so it goes one row down and 49 back.
        std::printf("\x1b[B\x1b[%dD", SCREEN_COLUMNS);
    }
}
