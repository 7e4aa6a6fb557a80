// When the keyboard is read: once per click burst in the intro and once per
// picture of the song, always after the picture that goes with it has been
// painted; and only the byte 27 ends the show.
#include <string>

#include <gtest/gtest.h>

#include "assets/typing_order.h"
#include "picture/intro.h"
#include "picture/screen.h"
#include "support/bytes.h"
#include "support/show_session.h"

namespace {

// Every painted picture moves down and back after each of its rows.
size_t pictures_painted(const std::string& output) {
    const std::string row_step = "\x1b[B\x1b[" + std::to_string(SCREEN_COLUMNS) + "D";
    return count_of(output, row_step) / SCREEN_ROWS;
}

// The bytes before the ESC are read one per poll, so the ESC is read at a
// known poll; the pictures painted by then are what the polls follow.
// Every byte that is no key of the show's: all but ESC and the space,
// which pauses.
std::string all_bytes_but_keys() {
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        if (b != 27 && b != ' ') bytes += char(b);
    return bytes;
}

struct EscapeCase {
    const char* name;
    std::string before_escape;
    size_t pictures;
};

TEST(Keyboard, EscapeEndsTheShowRightAfterThePictureOfItsPoll) {
    // The typing paints from entry FIRST_PICTURE_ENTRY on, before typing the
    // entry; its polls follow the typed characters. Then each closing picture
    // is painted before its poll, and so is each picture of the song.
    constexpr size_t TYPING_PICTURES = TYPING_ENTRIES - FIRST_PICTURE_ENTRY + 1;  // with the end mark's
    constexpr size_t INTRO_POLLS = INTRO_FRAMES / CLICK_BURST_FRAMES;
    constexpr size_t INTRO_PICTURES = TYPING_PICTURES + (INTRO_POLLS - TYPING_ENTRIES);
    const EscapeCase cases[] = {
        {"at the typing of entry 300", std::string(300, '\0'), 300 - FIRST_PICTURE_ENTRY + 1},
        {"at the 100th closing picture", std::string(TYPING_ENTRIES + 99, '\0'), TYPING_PICTURES + 100},
        {"at the song's third picture", std::string(INTRO_POLLS + 2, '\0'), INTRO_PICTURES + 3},
        {"after three rounds of every other byte value", all_bytes_but_keys() + all_bytes_but_keys() +
                                                             all_bytes_but_keys(),
         INTRO_PICTURES + 3 * 254 - INTRO_POLLS + 1},
    };
    for (const auto& c : cases) {
        temp_directory dir;
        show_options options = file_mode_in(dir.path());
        options.input = show_input::pipe;
        options.pipe_input = c.before_escape + "\x1b";
        options.stdout_to_pipe = true;
        show_session show(options);
        ASSERT_TRUE(show.wait_exit()) << c.name;
        EXPECT_EQ(show.exit_code(), 0) << c.name;
        EXPECT_TRUE(show.output().ends_with("\x1b[u:C\n")) << c.name;
        EXPECT_EQ(pictures_painted(show.output()), c.pictures) << c.name;
        EXPECT_EQ(show.unread_input(), 0) << c.name;
    }
}

}  // namespace
