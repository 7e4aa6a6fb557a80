// The backgrounds' state, for their tests: the bubble field and where the
// message lattice has scrolled to.
#pragma once
#include "picture/background.h"
#include "picture/screen.h"

// One row per screen row; column d is what the placeholder digit d shows.
inline constexpr int BUBBLE_ROWS = SCREEN_ROWS;
inline constexpr int BUBBLE_COLUMNS = 10;
// The field rises one row every this many pictures of the main loop.
inline constexpr int BUBBLE_ADVANCE_PERIOD = 10;
inline constexpr char BUBBLE_CHARS[] = "Oo.        ";
inline constexpr int BUBBLE_CHAR_COUNT = sizeof BUBBLE_CHARS - 1;
// What each cell of the intro's noise picture is drawn from.
inline constexpr char NOISE_CHARS[] = "*.+-";
inline constexpr int NOISE_CHAR_COUNT = sizeof NOISE_CHARS - 1;

extern int lattice_shift;
extern char bubble_field[BUBBLE_ROWS * BUBBLE_COLUMNS];
