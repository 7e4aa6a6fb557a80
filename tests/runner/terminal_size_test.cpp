// A terminal smaller than the television: the show refuses to start, before
// it has touched anything; one that is large enough, or of unknown size, runs.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/show_session.h"

namespace {

struct SizeCase {
    int columns, lines;
    std::string text() const { return std::to_string(columns) + "x" + std::to_string(lines); }
};

show_options file_mode_on(const temp_directory& dir, SizeCase size) {
    show_options options = file_mode_in(dir.path());
    options.columns = size.columns;
    options.lines = size.lines;
    return options;
}

TEST(TerminalSize, TooSmallIsRefusedBeforeAnythingElse) {
    for (const SizeCase c : {SizeCase{60, 15}, SizeCase{64, 18}, SizeCase{65, 17}}) {
        const std::string size = c.text();
        temp_directory dir;
        show_session show(file_mode_on(dir, c));
        ASSERT_TRUE(show.wait_exit()) << size;
        EXPECT_TRUE(show.exited_normally()) << size;
        EXPECT_EQ(show.exit_code(), 1) << size;
        EXPECT_EQ(show.error_text(), "beertv: the terminal is " + size + ", the show needs 65x18\n");
        EXPECT_EQ(show.output(), "") << size;
        EXPECT_EQ(file_size(dir.file("rada.wav")), -1) << size;
        EXPECT_EQ(show.local_flags(), show.initial_local_flags()) << size;
    }
}

// 0 x 0 is what a terminal reports when nobody has set its size.
TEST(TerminalSize, LargeEnoughOrUnknownRuns) {
    for (const SizeCase c : {SizeCase{65, 18}, SizeCase{200, 60}, SizeCase{0, 0}}) {
        const std::string size = c.text();
        temp_directory dir;
        show_session show(file_mode_on(dir, c));
        ASSERT_TRUE(show.wait_show_mode()) << size;
        show.send_signal(SIGTERM);
        ASSERT_TRUE(show.wait_exit()) << size;
        EXPECT_EQ(show.exit_code(), 0) << size;
        EXPECT_EQ(show.error_text(), "") << size;
        EXPECT_TRUE(show.output().ends_with(expected_ending(INTERRUPTED_ENDING))) << size;
    }
}

}  // namespace
