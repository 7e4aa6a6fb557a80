// The television set that the intro types, 65 columns by 18 rows.
#pragma once
#include "common/television_layout.h"

// Row 1 first. Television cell (x, y), both counted from 1, is
// television_art[y - 1][x - 1].
inline constexpr char television_art[TELEVISION_ROWS][TELEVISION_COLUMNS + 1] = {
    ".---------------------------------------------------------------.",
    "|  .-------------------------------------------------.          |",
    "|  |                                           =====*|.=======. |",
    "|  |                                                H|| .---. | |",
    "|  |                                                H|||  /  || |",
    "|  |                                                H|| `---` | |",
    "|  |                                                 || A S C | |",
    "|  |                                                 || .---. | |",
    "|  |                                                 |||  \\  || |",
    "|  |                                                 || `---` | |",
    "|  |                                                 | `-----`  |",
    "|  |                                                 |          |",
    "|  |H                                                |          |",
    "|  |H                                                |  =====   |",
    "|  |H                                                | =======  |",
    "|  |*=====                                           |  =====  .|",
    "|  `-------------------------------------------------`        ..|",
    "`===============================================================`",
};

// The arguments run column first while the array is indexed row first, so the swap happens here:
// (5, 13) reads television_art[12][4], the H at the top of the lower left highlight. Nothing is
// range-checked. Column must be 1 to 65 and row 1 to 18; column 66 yields the row's terminating
// NUL, and a zero indexes before the array. Entries of typing_order count from 1 too and fit
// unchanged, but its end mark, 255 in both fields, must be caught before the call.
constexpr char television_art_at(int column, int row) { return television_art[row - 1][column - 1]; }
