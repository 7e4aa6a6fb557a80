#include "picture/intro.h"

#include <cstdio>
#include <cstring>

#include "assets/television_art.h"
#include "assets/typing_order.h"
#include "common/click_clock.h"
#include "common/intro_mode.h"
#include "picture/background.h"
#include "picture/screen.h"

namespace {

constexpr int32_t MESSAGE_ON_CLICKS = 220500;
constexpr int32_t MESSAGE_OFF_CLICKS = 705600;

// Typing plays one burst per character; the closing pictures make up the rest.
static_assert(TYPING_ENTRIES * CLICK_BURST_FRAMES <= INTRO_END_CLICKS, "the typing outlasts the intro's sound");

// The lower knob's pointer, a cell of the television's art.
constexpr int KNOB_COLUMN = 59;
constexpr int KNOB_ROW = 9;
constexpr char knob_glyphs[] = "|/-";
int knob_index = 0;

// What stands on the terminal, for drawing the television again after a stop.
int typed_entries = 0;  // typing_order entries typed so far
bool picture_painted = false;

void make_room_for_television() {
    for (int i = 0; i < TELEVISION_ROWS; ++i) std::fputs("\n\x1b[K", stdout);
    // Back to the first of those lines; that corner is what every later
    // cursor movement, the painter's and the ending's, starts from.
    std::printf("\x1b[%dA\x1b[s", TELEVISION_ROWS);
}

void paint_intro_picture() {
    draw_intro_background();
    merge_overlay();
    paint_screen();
    picture_painted = true;
}

// From the saved corner, television cell (1, 1), to the given cell.
void move_to_television_cell(int column, int row) {
    std::fputs("\x1b[u", stdout);
    if (column != 1) std::printf("\x1b[%dC", column - 1);
    if (row != 1) std::printf("\x1b[%dB", row - 1);
}

void type_television_character(int column, int row) {
    move_to_television_cell(column, row);
    std::putchar(television_art_at(column, row));
    std::fflush(stdout);
}

// Not flushed: it goes out with whatever is flushed next. Counted before it
// is printed, so a redraw never misses it.
void turn_knob() {
    const char glyph = knob_glyphs[knob_index++];
    move_to_television_cell(KNOB_COLUMN, KNOB_ROW);
    std::putchar(glyph);
}

}  // namespace

void rewind_intro() {
    knob_index = 0;
    typed_entries = 0;
    picture_painted = false;
    std::memset(overlay_buffer, 0, sizeof overlay_buffer);
    intro_mode = INTRO_MODE_QUIET;
}

void redraw_television() {
    make_room_for_television();
    bool typed[TELEVISION_ROWS][TELEVISION_COLUMNS] = {};
    for (int i = 0; i < typed_entries; ++i) typed[typing_order[i].row - 1][typing_order[i].column - 1] = true;
    // Whole rows, blanks included, so that nothing else is left inside.
    for (int row = 1; row <= TELEVISION_ROWS; ++row) {
        std::fputs("\x1b[u", stdout);
        if (row != 1) std::printf("\x1b[%dB", row - 1);
        for (int column = 1; column <= TELEVISION_COLUMNS; ++column) {
            char cell = typed[row - 1][column - 1] ? television_art_at(column, row) : ' ';
            if (column == KNOB_COLUMN && row == KNOB_ROW && knob_index > 0) cell = knob_glyphs[knob_index - 1];
            std::putchar(cell);
        }
    }
    if (picture_painted) paint_screen();
}

bool run_intro(const intro_calls& calls) {
    make_room_for_television();
    std::fflush(stdout);

    for (int i = 0;; ++i) {
        const int column = typing_order[i].column;
        const int row = typing_order[i].row;
        if (i >= FIRST_PICTURE_ENTRY) {
            if (i == FIRST_PICTURE_ENTRY) intro_mode = INTRO_MODE_NOISE;
            // The glass highlights stay on top of every later picture.
            if (i <= LAST_PICTURE_ENTRY)
                overlay_buffer[(column - PICTURE_LEFT_COLUMN) + (row - PICTURE_TOP_ROW) * SCREEN_COLUMNS] =
                    television_art_at(column, row);
            paint_intro_picture();
        }
        if (column == TYPING_END_MARK) break;
        typed_entries = i + 1;
        type_television_character(column, row);
        calls.play_click_burst();
        if (!calls.between_pictures()) return false;
    }

    bool message_shown = false;
    bool message_over = false;
    for (;;) {
        paint_intro_picture();
        if (!calls.between_pictures()) return false;
        std::fflush(stdout);
        calls.play_click_burst();
        if (click_clock > MESSAGE_ON_CLICKS && !message_shown) {
            message_shown = true;
            intro_mode = INTRO_MODE_MESSAGE;
            turn_knob();
        }
        if (click_clock > MESSAGE_OFF_CLICKS && !message_over) {
            message_over = true;
            intro_mode = INTRO_MODE_NOISE;
            turn_knob();
        }
        if (click_clock > INTRO_END_CLICKS) {
            turn_knob();
            return true;
        }
    }
}
