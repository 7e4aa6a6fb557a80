// The size of the terminal the show draws on (television_layout.h says
// whether the television fits into it).
#pragma once
#include <cstddef>

struct terminal_size {
    int columns = 0;
    int rows = 0;
};

// The size of standard output's terminal; false where it is not a terminal or
// reports 0 x 0, as one does whose size nobody has set.
bool get_terminal_size(terminal_size* size);
// "beertv: the terminal is 60x15, the show needs 65x18", without a newline.
void describe_size_needed(terminal_size size, char* text, size_t capacity);
