// The order in which the intro types the frame art: 34 strokes, each a run
// of neighbouring cells along one row or one column, then the end mark.
#pragma once
#include <array>
#include <cstdint>

struct typing_entry {
    uint8_t column;  // frame column, from 1; TYPING_END_MARK ends the order
    uint8_t row;     // frame row, from 1
};

struct typing_stroke {
    int first_column, first_row, last_column, last_row;
};

inline constexpr int TYPING_ENTRIES = 389;
inline constexpr uint8_t TYPING_END_MARK = 255;
// Entries 292 to 309 are the glass highlights, the only ones inside the picture.
inline constexpr int FIRST_PICTURE_ENTRY = 292;
inline constexpr int LAST_PICTURE_ENTRY = 309;

inline constexpr typing_stroke typing_strokes[] = {
    {1, 1, 65, 1},     // cabinet: top edge
    {65, 2, 65, 18},   // right edge
    {64, 18, 1, 18},   // bottom edge
    {1, 17, 1, 2},     // left edge
    {4, 2, 54, 2},     // screen: top edge
    {54, 3, 54, 17},   // right edge
    {53, 17, 4, 17},   // bottom edge
    {4, 16, 4, 3},     // left edge
    {48, 3, 53, 3},    // glass highlight, top right: bar
    {53, 4, 53, 6},    // its column
    {5, 13, 5, 16},    // glass highlight, bottom left: column
    {6, 16, 10, 16},   // its bar
    {55, 3, 63, 3},    // panel: top edge
    {63, 4, 63, 10},   // right edge
    {62, 11, 56, 11},  // bottom edge
    {55, 10, 55, 4},   // left edge
    {57, 14, 61, 14},  // grille
    {56, 15, 62, 15},
    {57, 16, 61, 16},
    {64, 16, 64, 17},  // dots by the bottom-right corner
    {63, 17, 63, 17},
    {57, 4, 61, 4},    // upper knob: top, right, bottom, left
    {62, 5, 62, 5},
    {61, 6, 57, 6},
    {56, 5, 56, 5},
    {57, 8, 61, 8},    // lower knob: top, right, bottom, left
    {62, 9, 62, 9},
    {61, 10, 57, 10},
    {56, 9, 56, 9},
    {59, 5, 59, 5},    // the knobs' pointers
    {59, 9, 59, 9},
    {57, 7, 57, 7},    // the letters
    {59, 7, 59, 7},
    {61, 7, 61, 7},
};

constexpr int stroke_length(const typing_stroke& stroke) {
    const int columns = stroke.last_column - stroke.first_column;
    const int rows = stroke.last_row - stroke.first_row;
    return (columns < 0 ? -columns : columns) + (rows < 0 ? -rows : rows) + 1;
}

constexpr int typed_by_strokes() {
    int total = 0;
    for (const typing_stroke& stroke : typing_strokes) total += stroke_length(stroke);
    return total;
}
static_assert(typed_by_strokes() == TYPING_ENTRIES, "the strokes must type every character once");

constexpr std::array<typing_entry, TYPING_ENTRIES + 1> make_typing_order() {
    std::array<typing_entry, TYPING_ENTRIES + 1> order{};
    int next = 0;
    for (const typing_stroke& stroke : typing_strokes) {
        const int step_column = stroke.last_column > stroke.first_column ? 1 : stroke.last_column < stroke.first_column ? -1 : 0;
        const int step_row = stroke.last_row > stroke.first_row ? 1 : stroke.last_row < stroke.first_row ? -1 : 0;
        int column = stroke.first_column, row = stroke.first_row;
        for (;;) {
            order[next++] = {uint8_t(column), uint8_t(row)};
            if (column == stroke.last_column && row == stroke.last_row) break;
            column += step_column;
            row += step_row;
        }
    }
    order[next] = {TYPING_END_MARK, TYPING_END_MARK};
    return order;
}

inline constexpr std::array<typing_entry, TYPING_ENTRIES + 1> typing_order = make_typing_order();
