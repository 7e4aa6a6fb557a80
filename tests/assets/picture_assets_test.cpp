// The constant pictures, font and names against the properties the picture
// code relies on.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "assets/glyph_font.h"
#include "assets/names.h"
#include "assets/sprites.h"

namespace {

struct named_sprite {
    const char* name;
    const sprite* art;
    int width;
    int height;
    int digit_base;  // column of placeholder digit 0, or -1 when it holds no digits
};

const named_sprite all_sprites[] = {
    {"crates", &crates_sprite, 70, 3, -1},
    {"mug_in_hand_right", &mug_in_hand_right_sprite, 54, 11, 2},
    {"mug_in_hand_left", &mug_in_hand_left_sprite, 40, 11, 28},
    {"empty_hand", &empty_hand_sprite, 42, 7, -1},
    {"mug", &mug_sprite, 21, 11, 2},
    {"ring", &ring_sprite, 11, 11, -1},
};

std::string sprite_row(const sprite& art, int row) {
    return std::string(art.pixels + row * art.width, art.width);
}

TEST(SpriteArt, SizesAndPlaceholderDigitColumns) {
    for (const named_sprite& s : all_sprites) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.art->width, s.width);
        EXPECT_EQ(s.art->height, s.height);
        std::set<int> digits_seen;
        for (int i = 0; i < s.art->height; ++i) {
            for (int j = 0; j < s.art->width; ++j) {
                const char c = s.art->pixels[i * s.art->width + j];
                EXPECT_TRUE(c >= ' ' && c <= '~') << "row " << i << " column " << j;
                if (c < '0' || c > '9') continue;
                ASSERT_NE(s.digit_base, -1) << "digit in row " << i << " column " << j;
                EXPECT_EQ(j, s.digit_base + (c - '0')) << "row " << i;
                digits_seen.insert(c - '0');
            }
        }
        if (s.digit_base != -1) {
            EXPECT_EQ(digits_seen.size(), 10u);
        }
    }
}

TEST(SpriteArt, RowsThatCarryEscapesAndEdges) {
    // One backslash, not two, and the row keeps its width.
    EXPECT_EQ(sprite_row(mug_in_hand_left_sprite, 2), "_______________.`  .` ___._`0123456\\  |!");
    EXPECT_EQ(sprite_row(mug_in_hand_left_sprite, 10), "!!!!!!!!!!!!!!!!!!!!!!!!!!!============ ");
    EXPECT_EQ(sprite_row(mug_sprite, 9), ".`0123456789`.!!!!!!!");
    EXPECT_EQ(sprite_row(crates_sprite, 2),
              "|MWIII+|MWIII+|MWIII+|MWIII+|MWIII+|MWIII+|MWIII+|MWWII+|MWIII+|MWIII+");
    EXPECT_EQ(sprite_row(ring_sprite, 5), "!!       !!");
    EXPECT_EQ(sprite_row(empty_hand_sprite, 6), "!!!`------`!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
    EXPECT_EQ(sprite_row(mug_in_hand_right_sprite, 0), "!!!--------.!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!`     `!");
}

uint16_t glyph_bits(int index) { return uint16_t(glyph_font[index][0] << 8 | glyph_font[index][1]); }

TEST(GlyphFont, LayoutExamplesAndSharedBitmaps) {
    EXPECT_EQ(glyph_bits('/' - 32), 0x36c8);
    EXPECT_EQ(glyph_bits('_' - 32), 0x000f);
    EXPECT_EQ(glyph_bits('|' - 32), 0x6666);
    EXPECT_EQ(glyph_bits(' ' - 32), 0x0000);
    EXPECT_EQ(glyph_bits('~' - 32), 0xf000);

    std::map<uint16_t, std::string> by_bitmap;
    for (int i = 0; i < GLYPH_COUNT; ++i) by_bitmap[glyph_bits(i)] += char(GLYPH_FIRST_CODE + i);
    std::set<std::string> shared;
    for (const auto& [bits, characters] : by_bitmap)
        if (characters.size() > 1) shared.insert(characters);
    const std::set<std::string> expected = {"#D", "%X", "(<", "0@", "5689", "IT", "MN", "co"};
    EXPECT_EQ(shared, expected);
}

std::string name_of(int row) {
    const char* bytes = name_table[row].data();
    return std::string(bytes, strnlen(bytes, NAME_BYTES));
}

TEST(NameTable, HundredDistinctPrintableNamesPaddedWithNul) {
    ASSERT_EQ(name_table.size(), 100u);
    std::set<std::string> names;
    bool has_full_row = false, has_digit = false;
    for (int row = 0; row < NAME_ROWS; ++row) {
        SCOPED_TRACE(row);
        const std::string name = name_of(row);
        ASSERT_FALSE(name.empty());
        for (char c : name) EXPECT_TRUE(c >= ' ' && c <= '~') << int(c);
        for (size_t j = name.size(); j < size_t(NAME_BYTES); ++j) EXPECT_EQ(name_table[row][j], '\0');
        names.insert(name);
        has_full_row = has_full_row || name.size() == size_t(NAME_BYTES);
        for (char c : name) has_digit = has_digit || std::isdigit(static_cast<unsigned char>(c));
    }
    EXPECT_EQ(names.size(), 100u);
    EXPECT_TRUE(has_full_row) << "no name fills its row";
    EXPECT_TRUE(has_digit) << "no name with a digit";
}

}  // namespace
