/*
 * Asks the terminal behind standard output for its size and words the message for one that is too
 * small.
 */
#include "runner/terminal_size.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "common/television_layout.h"

bool get_terminal_size(terminal_size* size) {
    struct winsize window{};
    // A zero in either dimension counts as unknown, and size is then left untouched.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0) return false;
    size->columns = window.ws_col;
    size->rows = window.ws_row;
    return true;
}

void describe_size_needed(terminal_size size, char* text, size_t capacity) {
    std::snprintf(text, capacity, "beertv: the terminal is %dx%d, the show needs %dx%d", size.columns, size.rows,
                  TELEVISION_COLUMNS, TELEVISION_ROWS);
}
