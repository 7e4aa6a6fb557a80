/*
 * Interprets a terminal's byte stream on a fixed grid of characters. feed_terminal hands each byte
 * to the handler for the current parse state: plain text is drawn, ESC leads to the escape state,
 * and ESC [ collects parameters until a final byte makes run_csi act. Cursor, pending wrap,
 * parameters and parse state all live in the terminal_screen, so a sequence may be split between
 * two calls. Begin with blank_terminal_screen and feed the bytes in order.
 */
#include "replay/terminal_screen.h"

#include <algorithm>

namespace {

constexpr char ESCAPE = 0x1b;
// Cancel and substitute: a sequence in progress is dropped, nothing is shown.
constexpr char CANCEL = 0x18, SUBSTITUTE = 0x1a;

// The rows move towards the start, so the overlapping forward copy never overwrites a cell it has
// yet to read.
void scroll_up(terminal_screen& s) {
    std::copy(s.cells.begin() + RECORDING_COLUMNS, s.cells.end(), s.cells.begin());
    std::fill(s.cells.end() - RECORDING_COLUMNS, s.cells.end(), ' ');
}

// The column stays as it is; only a CR or a wrap goes back to the first one.
void line_feed(terminal_screen& s) {
    s.wrap_pending = false;
    if (s.row == RECORDING_ROWS - 1)
        scroll_up(s);
    else
        ++s.row;
}

void put_printable(terminal_screen& s, char c) {
    // The delayed wrap lets a row be filled to its end without scrolling. With 65 columns, the
    // 65th character leaves the cursor at column 64, and the 66th goes to column 0 of the next
    // row.
    if (s.wrap_pending) {
        s.column = 0;
        line_feed(s);
    }
    s.cells[s.row * RECORDING_COLUMNS + s.column] = c;
    // The cursor stays on the last column until the next character needs room.
    if (s.column == RECORDING_COLUMNS - 1)
        s.wrap_pending = true;
    else
        ++s.column;
}

// A missing count and an explicit 0 both mean 1, so ESC[A and ESC[0A move up one row.
int count_parameter(const terminal_screen& s) {
    const int n = s.parameter_count > 0 ? s.parameters[0] : 0;
    return n == 0 ? 1 : n;
}

// Mode 0 erases from the cursor to the end, 1 from the start to the cursor, 2 the whole row. The
// cursor's own cell is included in each, and other modes do nothing.
void erase_in_line(terminal_screen& s) {
    const int mode = s.parameter_count > 0 ? s.parameters[0] : 0;
    char* line = s.cells.data() + s.row * RECORDING_COLUMNS;
    if (mode == 0) std::fill(line + s.column, line + RECORDING_COLUMNS, ' ');
    if (mode == 1) std::fill(line, line + s.column + 1, ' ');
    if (mode == 2) std::fill(line, line + RECORDING_COLUMNS, ' ');
}

// Turns a 1-based position into a 0-based one inside the screen. On 19 rows, ESC[99;5H gives row
// 18 and column 4; missing or zero parameters give 0.
int position_parameter(const terminal_screen& s, int index, int limit) {
    const int n = s.parameter_count > index ? s.parameters[size_t(index)] : 0;
    return std::min(std::max(n, 1), limit) - 1;
}

// Takes the same modes as erase_in_line, but over the whole grid; the cursor does not move.
void erase_in_display(terminal_screen& s) {
    const int mode = s.parameter_count > 0 ? s.parameters[0] : 0;
    const auto cursor = s.cells.begin() + s.row * RECORDING_COLUMNS + s.column;
    if (mode == 0) std::fill(cursor, s.cells.end(), ' ');
    if (mode == 1) std::fill(s.cells.begin(), cursor + 1, ' ');
    if (mode == 2) std::fill(s.cells.begin(), s.cells.end(), ' ');
}

// Cases that move the cursor break, to cancel a pending wrap that belonged to the old position.
// Erasing and saving return early and leave it pending.
void run_csi(terminal_screen& s, char final_byte) {
    switch (final_byte) {
    // The channel's redraws position absolutely and clear the screen.
    case 'H':
        s.row = position_parameter(s, 0, RECORDING_ROWS);
        s.column = position_parameter(s, 1, RECORDING_COLUMNS);
        break;
    case 'J': erase_in_display(s); return;
    case 'A': s.row = std::max(0, s.row - count_parameter(s)); break;
    case 'B': s.row = std::min(RECORDING_ROWS - 1, s.row + count_parameter(s)); break;
    case 'C': s.column = std::min(RECORDING_COLUMNS - 1, s.column + count_parameter(s)); break;
    case 'D': s.column = std::max(0, s.column - count_parameter(s)); break;
    case 'K': erase_in_line(s); return;
    case 's':
        s.saved_column = s.column;
        s.saved_row = s.row;
        return;
    case 'u':
        s.column = s.saved_column;
        s.row = s.saved_row;
        break;
    default: return;  // anything else the show never sends is ignored
    }
    s.wrap_pending = false;
}

// CR and LF act at once wherever they come, inside a sequence too.
bool execute_control(terminal_screen& s, char c) {
    if (c == '\r') {
        s.column = 0;
        s.wrap_pending = false;
    } else if (c == '\n') {
        line_feed(s);
    } else {
        // The test for c >= 0 keeps bytes from 0x80 up, negative where char is signed, from
        // passing as controls. False tells the caller that the byte is still its own to handle.
        return c >= 0 && c < 0x20;  // the other controls do nothing here
    }
    return true;
}

// Before each byte of a sequence: ESC starts a new one and CAN or SUB drop
// it, as real terminals do, so a sequence cut short spoils nothing after it.
bool interrupts_sequence(terminal_screen& s, char c) {
    // True means the byte has been dealt with and the sequence's handler must not look at it.
    if (c == ESCAPE) {
        s.state = terminal_screen::parse_state::escape;
    } else if (c == CANCEL || c == SUBSTITUTE) {
        s.state = terminal_screen::parse_state::ground;
    } else {
        return execute_control(s, c);
    }
    return true;
}

void feed_ground(terminal_screen& s, char c) {
    if (c == ESCAPE)
        s.state = terminal_screen::parse_state::escape;
    else if (c >= 0x20 && c < 0x7f)
        put_printable(s, c);
    else
        execute_control(s, c);
}

void feed_escape(terminal_screen& s, char c) {
    if (interrupts_sequence(s, c)) return;
    // Back to ground by default, so a byte with no meaning here ends the sequence and shows
    // nothing; only '[' goes on to another state.
    s.state = terminal_screen::parse_state::ground;
    if (c == '[') {
        s.state = terminal_screen::parse_state::csi;
        s.parameters.fill(0);
        s.parameter_count = 0;
    } else if (c == '7') {
        // ESC 7 and ESC[s share one saved position, so either kind of restore returns to the
        // latest save.
        s.saved_column = s.column;
        s.saved_row = s.row;
    } else if (c == '8') {
        s.column = s.saved_column;
        s.row = s.saved_row;
        s.wrap_pending = false;
    }
}

void feed_csi(terminal_screen& s, char c) {
    if (interrupts_sequence(s, c)) return;
    if (c >= '0' && c <= '9') {
        if (s.parameter_count == 0) s.parameter_count = 1;
        int& p = s.parameters[size_t(s.parameter_count - 1)];
        // The cap keeps a long run of digits from overflowing the int.
        p = std::min(p * 10 + (c - '0'), 9999);
    } else if (c == ';') {
        // A leading semicolon stands for an empty first parameter: ";5" leaves 0 and 5, so ESC[;5H
        // goes to the first row, fifth column.
        if (s.parameter_count == 0) s.parameter_count = 1;
        // The count stops at the array's size, which keeps the index used for digits in range.
        if (s.parameter_count < int(s.parameters.size())) ++s.parameter_count;
    } else if (c >= 0x40 && c <= 0x7e) {
        // Other bytes, such as '?', are passed over: ESC[?25l arrives as a final 'l' and does
        // nothing. The state returns to ground only after the command has run.
        run_csi(s, c);
        s.state = terminal_screen::parse_state::ground;
    }
}

}  // namespace

terminal_screen blank_terminal_screen() {
    terminal_screen s;
    s.cells.fill(' ');
    return s;
}

void feed_terminal(terminal_screen& s, std::string_view bytes) {
    for (char c : bytes) {
        switch (s.state) {
        case terminal_screen::parse_state::ground: feed_ground(s, c); break;
        case terminal_screen::parse_state::escape: feed_escape(s, c); break;
        case terminal_screen::parse_state::csi: feed_csi(s, c); break;
        }
    }
}

// Column and row count from 0 and are not checked, so the caller must keep them inside the grid.
char screen_cell(const terminal_screen& s, int column, int row) {
    return s.cells[size_t(row * RECORDING_COLUMNS + column)];
}

// Trailing spaces are cut, but every row still ends in LF, so a blank row gives an empty line and
// the number of lines stays fixed.
std::string screen_text(const terminal_screen& s) {
    std::string text;
    for (int row = 0; row < RECORDING_ROWS; ++row) {
        std::string_view line(s.cells.data() + row * RECORDING_COLUMNS, RECORDING_COLUMNS);
        const size_t end = line.find_last_not_of(' ');
        if (end != std::string_view::npos) text += line.substr(0, end + 1);
        text += '\n';
    }
    return text;
}
