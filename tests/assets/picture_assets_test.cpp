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
};

// The test below sees only the sprites listed here, so a new one has to be added; the name merely
// labels a failure.
const named_sprite all_sprites[] = {
    {"crates", &crates_sprite},     {"mug_in_hand_right", &mug_in_hand_right_sprite},
    {"mug_in_hand_left", &mug_in_hand_left_sprite}, {"empty_hand", &empty_hand_sprite},
    {"mug", &mug_sprite},           {"ring", &ring_sprite},
};

// Bubble placeholders: digit d always stands d columns right of where 0 would,
// the same in every row, and a sprite with any holds all ten.
TEST(SpriteArt, PrintableWithPlaceholderDigitsInOneColumnEach) {
    for (const named_sprite& s : all_sprites) {
        SCOPED_TRACE(s.name);
        int digit_base = -1;
        std::set<int> digits_seen;
        for (int i = 0; i < s.art->height; ++i) {
            for (int j = 0; j < s.art->width; ++j) {
                // The rows lie back to back, width characters each, with nothing between them.
                const char c = s.art->pixels[i * s.art->width + j];
                EXPECT_TRUE(c >= ' ' && c <= '~') << "row " << i << " column " << j;
                if (c < '0' || c > '9') continue;
                // The first digit met fixes where 0 would stand, and later ones must agree: a '3'
                // in column 12 gives 9, so a '7' belongs in column 16.
                if (digit_base == -1) digit_base = j - (c - '0');
                EXPECT_EQ(j, digit_base + (c - '0')) << "row " << i;
                digits_seen.insert(c - '0');
            }
        }
        EXPECT_TRUE(digits_seen.empty() || digits_seen.size() == 10u) << digits_seen.size() << " digits";
    }
}

// Puts both bytes of a glyph into one number, 0x12 and 0x34 giving 0x1234, so that equal numbers
// mean equal bitmaps.
uint16_t glyph_bits(int index) { return uint16_t(glyph_font[index][0] << 8 | glyph_font[index][1]); }

// Characters that cannot be told apart on the canvas; matching keeps the
// first of each group.
TEST(GlyphFont, SharedBitmaps) {
    std::map<uint16_t, std::string> by_bitmap;
    // Codes are added in ascending order, so each group's string begins with its lowest code; the
    // expected strings are written the same way.
    for (int i = 0; i < GLYPH_COUNT; ++i) by_bitmap[glyph_bits(i)] += char(GLYPH_FIRST_CODE + i);
    std::set<std::string> shared;
    for (const auto& [bits, characters] : by_bitmap)
        if (characters.size() > 1) shared.insert(characters);
    const std::set<std::string> expected = {"#D", "%X", "(<", "0@", "5689", "IT", "MN", "co"};
    // Whole sets are compared, so a glyph change that makes a new pair alike fails just as one
    // that tells an old pair apart.
    EXPECT_EQ(shared, expected);
}

std::string name_of(int row) {
    const char* bytes = name_table[row].data();
    // A name that fills its row has no NUL behind it; the limit keeps the search from running into
    // the next row.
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
        // Starts behind the name, so a stray character after the first NUL fails. For a full row
        // there is nothing to check.
        for (size_t j = name.size(); j < size_t(NAME_BYTES); ++j) EXPECT_EQ(name_table[row][j], '\0');
        names.insert(name);
        has_full_row = has_full_row || name.size() == size_t(NAME_BYTES);
        for (char c : name) has_digit = has_digit || std::isdigit(static_cast<unsigned char>(c));
    }
    // The set drops repeated names, so 100 left over means that all differ.
    EXPECT_EQ(names.size(), 100u);
    EXPECT_TRUE(has_full_row) << "no name fills its row";
    EXPECT_TRUE(has_digit) << "no name with a digit";
}

}  // namespace
