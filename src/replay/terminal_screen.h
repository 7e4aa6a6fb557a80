// A small terminal for the recordings: just enough of a VT100 to replay the
// show's stream (printable ASCII, CR, LF, relative cursor moves, erase to end
// of line, cursor save and restore) and the channel's redraws (absolute
// positions, erase in display), with the deferred line wrap of real
// terminals so that a character in the last column behaves as it does there,
// and their way with a sequence cut short: ESC, CAN or SUB inside one ends
// it, and CR or LF inside one acts at once.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/television_layout.h"

inline constexpr int RECORDING_COLUMNS = TELEVISION_COLUMNS;
// The television and the line below it, where the newlines that make room
// for it leave the cursor: 19 lines hold the whole show, from the top-left
// corner, without ever scrolling.
inline constexpr int RECORDING_ROWS = TELEVISION_ROWS + 1;
inline constexpr size_t RECORDING_CELLS = size_t(RECORDING_COLUMNS) * RECORDING_ROWS;

struct terminal_screen {
    std::array<char, RECORDING_CELLS> cells;
    int column = 0;
    int row = 0;
    bool wrap_pending = false;
    int saved_column = 0;
    int saved_row = 0;
    // An escape sequence cut between two writes carries on in the next one.
    enum class parse_state { ground, escape, csi } state = parse_state::ground;
    std::array<int, 4> parameters{};
    int parameter_count = 0;
};

terminal_screen blank_terminal_screen();
void feed_terminal(terminal_screen& screen, std::string_view bytes);
char screen_cell(const terminal_screen& screen, int column, int row);
// The screen as text: one line per row, trailing blanks removed, each line
// ended by a newline.
std::string screen_text(const terminal_screen& screen);
