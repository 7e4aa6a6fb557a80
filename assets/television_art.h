// The television set that the intro types, 65 columns by 18 rows.
#pragma once
#include "common/television_layout.h"

inline constexpr int FRAME_COLUMNS = TELEVISION_COLUMNS;
inline constexpr int FRAME_ROWS = TELEVISION_ROWS;

// Row 1 first. Frame cell (x, y), both counted from 1, is frame_art[y - 1][x - 1].
inline constexpr char frame_art[FRAME_ROWS][FRAME_COLUMNS + 1] = {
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

constexpr char frame_art_at(int column, int row) { return frame_art[row - 1][column - 1]; }
