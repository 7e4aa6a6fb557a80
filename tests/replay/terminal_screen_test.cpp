/*
 * Feeds byte strings to a terminal model and compares the text of its whole screen with the rows
 * expected. A test starts from blank_terminal_screen, because feed_terminal changes the screen it
 * is given and carries the cursor, a waiting wrap and a half-read sequence over to the next call.
 * Some inputs are split into several writes to test just that.
 */
#include "replay/terminal_screen.h"

#include <gtest/gtest.h>

namespace {

std::string screen_after(std::initializer_list<std::string_view> writes) {
    terminal_screen screen = blank_terminal_screen();
    for (std::string_view w : writes) feed_terminal(screen, w);
    return screen_text(screen);
}

// Rows of the expected screen from the top; the rest of the 19 are blank.
std::string rows(std::initializer_list<std::string> top) {
    // Rows are given without trailing spaces, so the comparison relies on screen_text leaving
    // those out too.
    std::string text;
    int n = 0;
    for (const auto& row : top) text += row + "\n", ++n;
    for (; n < RECORDING_ROWS; ++n) text += "\n";
    return text;
}

// Parentheses matter here: braces would make a string of two characters instead of a full row.
const std::string FULL_ROW(RECORDING_COLUMNS, 'x');

// In the wrap cases the cursor stays on column 64 after the 65th x. One step left then reaches
// column 63, so v replaces the x there and the last x remains.
TEST(TerminalScreen, TheSequencesTheShowUses) {
    const struct {
        const char* name;
        std::initializer_list<std::string_view> writes;
        std::string expected;
    } cases[] = {
        {"CR LF and text", {"ab\r\ncd\rE"}, rows({"ab", "Ed"})},
        {"a bare LF keeps the column", {"ab\ncd"}, rows({"ab", "  cd"})},
        {"relative moves", {"\x1b[2B\x1b[3Cx\x1b[A\x1b[2Dy"}, rows({"", "  y", "   x"})},
        {"a zero count moves by one", {"\x1b[0C\x1b[0Bz"}, rows({"", " z"})},
        {"moves stop at the edges", {"\x1b[5A\x1b[5Da\x1b[99C\x1b[99Bb"}, rows({"a", "", "", "", "", "", "", "", "", "",
                                                                           "", "", "", "", "", "", "", "",
                                                                           std::string(64, ' ') + "b"})},
        {"save and restore", {"\x1b[3B\x1b[4C\x1b[s\x1b[A\x1b[9Dq\x1b[uw"}, rows({"", "", "q", "    w"})},
        {"restore without a save goes home", {"\x1b[3B\x1b[4C\x1b[uh"}, rows({"h"})},
        {"erase to the end of the line", {"abcdef\x1b[3D\x1b[K"}, rows({"abc"})},
        {"a sequence cut between writes", {"\x1b", "[", "2", "Cx"}, rows({"  x"})},
        {"the last column waits to wrap", {FULL_ROW, "y"}, rows({FULL_ROW, "y"})},
        {"CR LF after the last column adds one line", {FULL_ROW, "\r\nz"}, rows({FULL_ROW, "z"})},
        {"a move cancels the wrap", {FULL_ROW, "\x1b[Dv"}, rows({std::string(63, 'x') + "vx"})},
    };
    for (const auto& c : cases) EXPECT_EQ(screen_after(c.writes), c.expected) << c.name;
}

// A sequence cut short, as a viewer's connection may leave one: what comes
// next is read as a real terminal reads it, not as the rest of the cut one.
TEST(TerminalScreen, ASequenceCutShortEndsAsOnRealTerminals) {
    // Some literals are split after \x18 and \x1a because a hex escape takes in all hex digits
    // that follow, and 5, C and B are such digits.
    const struct {
        const char* name;
        std::initializer_list<std::string_view> writes;
        std::string expected;
    } cases[] = {
        {"ESC inside a CSI starts a new one", {"\x1b[1", "\x1b[3Cx"}, rows({"   x"})},
        {"ESC ESC starts again", {"\x1b\x1b[2Cy"}, rows({"  y"})},
        {"CAN inside a CSI drops it", {"\x1b[2\x18" "5Cz"}, rows({"5Cz"})},
        {"SUB inside a CSI drops it", {"\x1b[3;\x1a" "Bw"}, rows({"Bw"})},
        {"CAN after ESC drops it", {"\x1b\x18[Cv"}, rows({"[Cv"})},
        {"CR and LF inside a CSI act at once", {"abc\x1b[\r\n2Cu"}, rows({"abc", "  u"})},
    };
    for (const auto& c : cases) EXPECT_EQ(screen_after(c.writes), c.expected) << c.name;
}

TEST(TerminalScreen, LineFeedOnTheLastRowScrolls) {
    std::string stream;
    for (int i = 0; i < RECORDING_ROWS + 1; ++i) stream += "line " + std::to_string(i) + "\r\n";
    terminal_screen screen = blank_terminal_screen();
    feed_terminal(screen, stream);
    EXPECT_EQ(screen.row, RECORDING_ROWS - 1);
    std::string expected;
    for (int i = 2; i < RECORDING_ROWS + 1; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(screen_text(screen), expected + "\n");
    EXPECT_EQ(screen_cell(screen, 5, 0), '2');
}

}  // namespace
