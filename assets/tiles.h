// 16 x 8 tiles repeated over the whole picture, rows back to back.
#pragma once
#include <string_view>

inline constexpr int TILE_COLUMNS = 16, TILE_ROWS = 8;

// The intro's drifting lattice behind the message box.
inline constexpr char lattice_tile[TILE_COLUMNS * TILE_ROWS + 1] =
    "   .!!``@@.     "
    " .!!`    `@@.   "
    "!!`         @@.."
    ";            ;!!"
    "@@.        .!!``"
    " `@@.    .!!`   "
    "   `@@..!!`     "
    "     ;!!;       ";
static_assert(std::string_view(lattice_tile).size() == TILE_COLUMNS * TILE_ROWS, "a lattice row is short");

// The sparse faces behind the name card.
inline constexpr char faces_tile[TILE_COLUMNS * TILE_ROWS + 1] =
    "                "
    "  (~_~)         "
    "                "
    "                "
    "                "
    "           :P   "
    "                "
    "                ";
static_assert(std::string_view(faces_tile).size() == TILE_COLUMNS * TILE_ROWS, "a faces row is short");
