// The sprite set: mugs, hands, the crates strip and the ring. "!" marks the
// cells a blit leaves alone; digits inside the mugs are bubble placeholders.
#pragma once
#include <cstddef>

#include "common/sprite.h"

// Builds the sprites while compiling. join_rows packs the quoted rows of a drawing into one
// sprite_art array, and a sprite then pairs those pixels with their width and height. Cell (x, y),
// counted from 0, lies at y * W + x, which holds only because every row is checked to be exactly W
// wide. The closing assertion reads the finished sprites once more for doubled backslashes.
template <int W, int H>
struct sprite_art {
    // There is no room for a closing NUL, so this must not be read as a C string; a 21 by 11 mug
    // is exactly 231 chars.
    char pixels[W * H];
};

// Not constexpr: reaching it while building a sprite stops the compile.
void sprite_row_has_wrong_width();

// Joins the quoted rows of a sprite back to back, checking every row's width.
template <int W, int H, std::size_t... N>
consteval sprite_art<W, H> join_rows(const char (&... rows)[N]) {
    static_assert(sizeof...(N) == H, "wrong number of rows");
    sprite_art<W, H> art{};
    // Runs on across the rows. The comma fold below calls append from left to right, so the rows
    // land in the order they are written.
    int at = 0;
    auto append = [&](const char* row, std::size_t length) {
        // The width is checked before the copy, which reads W chars whatever the literal holds.
        // The length passed in is N - 1, without the literal's NUL.
        if (length != std::size_t(W)) sprite_row_has_wrong_width();
        for (int j = 0; j < W; ++j) art.pixels[at++] = row[j];
    };
    (append(rows, N - 1), ...);
    return art;
}

// Ten crates of 7 columns each. The last one has no right edge, so a copy set directly behind it
// supplies that edge.
inline constexpr auto crates_art = join_rows<70, 3>(
    ".------.------.------.------.------.------.------.------.------.------",
    "|MMWIII|MMWWII|MMWIII|MMWWII|MMWIII|MMWWII|MMWIII|MMWWII|MMWIII|MMWWII",
    "|MWIII+|MWIII+|MWIII+|MWIII+|MWIII+|MWIII+|MWIII+|MWWII+|MWIII+|MWIII+");
// The size repeats the arguments of join_rows and must be changed together with them.
inline constexpr sprite crates_sprite{crates_art.pixels, 70, 3};

inline constexpr auto mug_in_hand_right_art = join_rows<54, 11>(
    "!!!--------.!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!`     `!",
    "!!`  _...-..`;___(````.!!!!!!!!!!!!!!!!!!!!!!`     `!!",
    "!|  /3456789`_.___ `.  `.________________../`     `!!!",
    "!. .23456789|!(___D |     .  . . ~  ~  ~   ~     `!!!!",
    "!!U123456789|!(___D |   .  .  ~ .  ~  ~~ ~     .`!!!!!",
    "!!|123456789|!!(___D|  ......................-`!!!!!!!",
    "!!o123456789|!!!(__D|-`!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
    "!!|123456789|____|  |!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
    "!!|123456789 ______.`!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
    ".`0123456789`.!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!",
    "!============!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
inline constexpr sprite mug_in_hand_right_sprite{mug_in_hand_right_art.pixels, 54, 11};

// An escaped backslash is two characters here but one cell, so its row looks one column too wide
// in the source.
inline constexpr auto mug_in_hand_left_art = join_rows<40, 11>(
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!!.--------!!!",
    "!!!!!!!!!!!!!!!!!.````)___;`..-..._  `!!",
    "_______________.`  .` ___._`0123456\\  |!",
    "     ~  .   .      | G___)!|01234567. .!",
    " ~  ~ .   .    .   | G___)!|012345678U!!",
    ".................  |G___)!!|012345678|!!",
    "!!!!!!!!!!!!!!!!!`-|G__)!!!|012345678o!!",
    "!!!!!!!!!!!!!!!!!!!|  |____|012345678|!!",
    "!!!!!!!!!!!!!!!!!!!`.______ 012345678|!!",
    "!!!!!!!!!!!!!!!!!!!!!!!!!!.`0123456789`.",
    "!!!!!!!!!!!!!!!!!!!!!!!!!!!============ ");
inline constexpr sprite mug_in_hand_left_sprite{mug_in_hand_left_art.pixels, 40, 11};

inline constexpr auto empty_hand_art = join_rows<42, 7>(
    "!!!!!!!-.!!!!!!!!!!!!!!!!!!!!!!!!!`     `!",
    "!!!!!!`. `.!!!!!!!!!!!!!!!!!!!!!!`     `!!",
    "!!.-----`  `.________________../`     `!!!",
    "./ -----      .  . . ~  ~  ~   ~     `!!!!",
    "` ------    .  .  ~ .  ~  ~~ ~     .`!!!!!",
    "!` -----   ......................-`!!!!!!!",
    "!!!`------`!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
inline constexpr sprite empty_hand_sprite{empty_hand_art.pixels, 42, 7};

inline constexpr auto mug_art = join_rows<21, 11>(
    "!!!--------.!!!!!!!!!",
    "!!`  _...-..`;_____!!",
    "!|  /3456789`_.__  `.",
    "!. .23456789|!!!!`  |",
    "!!U123456789|!!!!|  |",
    "!!|123456789|!!!!|  |",
    "!!o123456789|!!!!|  |",
    "!!|123456789|____|  |",
    "!!|123456789 ______.`",
    ".`0123456789`.!!!!!!!",
    "!============!!!!!!!!");
inline constexpr sprite mug_sprite{mug_art.pixels, 21, 11};

// The spaces inside the ring are not "!", so they are drawn as blanks over whatever lies beneath.
inline constexpr auto ring_art = join_rows<11, 11>(
    "!!!!!!!!!!!",
    "!!!!!!!!!!!",
    "!!!!.-.!!!!",
    "!!!`   `!!!",
    "!!.     .!!",
    "!!       !!",
    "!!      .!!",
    "!!.     .!!",
    "!!!.   .!!!",
    "!!!!!_!!!!!",
    "!!!!!!!!!!!");
inline constexpr sprite ring_sprite{ring_art.pixels, 11, 11};

// A quoted backslash written twice by mistake would show as two.
constexpr bool has_doubled_backslash(const sprite& art) {
    // Walks the cells as one run and stops one short of the end, because each step also reads the
    // next cell. The last cell of a row is therefore compared with the first of the row below.
    for (int i = 0; i + 1 < art.width * art.height; ++i)
        if (art.pixels[i] == '\\' && art.pixels[i + 1] == '\\') return true;
    return false;
}
// The list is kept by hand: a new sprite is checked only once it is added here.
static_assert(!has_doubled_backslash(crates_sprite) && !has_doubled_backslash(mug_in_hand_right_sprite) &&
              !has_doubled_backslash(mug_in_hand_left_sprite) && !has_doubled_backslash(empty_hand_sprite) &&
              !has_doubled_backslash(mug_sprite) && !has_doubled_backslash(ring_sprite));
