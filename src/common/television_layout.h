// The television on the terminal, for everyone who draws it or reads it back:
// the show, the recorder's terminal and the channel. The typed set is
// 65 columns by 18 rows; the 49 x 14 picture sits inside it.
#pragma once

inline constexpr int TELEVISION_COLUMNS = 65;
inline constexpr int TELEVISION_ROWS = 18;

// Whether a window of that many columns and rows holds the whole television.
constexpr bool television_fits(int columns, int rows) { return columns >= TELEVISION_COLUMNS && rows >= TELEVISION_ROWS; }

inline constexpr int PICTURE_COLUMNS = 49;
inline constexpr int PICTURE_ROWS = 14;
// The picture's top-left cell, in television cells counted from 1.
inline constexpr int PICTURE_LEFT_COLUMN = 5;
inline constexpr int PICTURE_TOP_ROW = 3;

static_assert(PICTURE_LEFT_COLUMN - 1 + PICTURE_COLUMNS < TELEVISION_COLUMNS, "the picture leaves the television");
static_assert(PICTURE_TOP_ROW - 1 + PICTURE_ROWS < TELEVISION_ROWS, "the picture leaves the television");

// A short escape sequence spelled out at compile time from the layout, so it
// can be written as it is, from a signal handler too.
struct fixed_text {
    char bytes[32] = {};
    int length = 0;

    constexpr fixed_text& text(const char* s) {
        while (*s != 0) bytes[length++] = *s++;
        return *this;
    }
    constexpr fixed_text& number(int n) {
        char digits[12] = {};
        int count = 0;
        do {
            digits[count++] = char('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0) bytes[length++] = digits[--count];
        return *this;
    }
    constexpr const char* c_str() const { return bytes; }
};
