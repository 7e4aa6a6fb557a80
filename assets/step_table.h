// The drum pattern: one row per step, 64 steps (four bars of sixteen).
#pragma once
#include <cstdint>

struct drum_step {
    int32_t note;    // 0 none; 1 or 2: trigger `voice` at pitch index note - 1
    int32_t voice;   // voice number 1 to 5 (slot voice - 1); 0 without a note
    int32_t accent;  // non-zero: also trigger the accent voice at step 1.0
};

inline constexpr int STEP_TABLE_ROWS = 64;
inline constexpr int ACCENT_SLOT = 3;

// Row r = 16 x bar + step in bar.
inline constexpr drum_step step_table[STEP_TABLE_ROWS] = {
    // bar 1
    {1, 2, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    {1, 3, 1}, {0, 0, 0}, {2, 3, 1}, {0, 0, 0},
    {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    // bar 2
    {1, 2, 1}, {0, 0, 0}, {1, 5, 1}, {0, 0, 0},
    {1, 5, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    {1, 2, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    // bar 3
    {1, 2, 0}, {0, 0, 0}, {2, 3, 0}, {0, 0, 0},
    {0, 0, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    {1, 3, 1}, {0, 0, 0}, {1, 5, 1}, {0, 0, 0},
    {1, 5, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    // bar 4
    {1, 2, 1}, {0, 0, 0}, {1, 5, 1}, {0, 0, 0},
    {1, 5, 1}, {0, 0, 0}, {0, 0, 1}, {0, 0, 0},
    {1, 3, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1},
    {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1},
};
