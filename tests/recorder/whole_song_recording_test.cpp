// The complete recording against a complete file-mode run.
#include <gtest/gtest.h>

#include <filesystem>

#include "recording_check.h"
#include "support/digest.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

namespace {

// Runs the recorder and the show's file mode once each, then requires identical sound and, once
// the file-mode text is converted to what a terminal receives from a live show, identical output.
TEST(WholeSongRecording, EqualsTheFileModeRunAndKeepsTheSoundGrid) {
    temp_directory dir("whole-recording");
    const recording_run recorded = run_recorder(dir.file("out"), {});
    ASSERT_TRUE(recorded.exited);
    ASSERT_EQ(recorded.status, 0) << recorded.error_text;
    ASSERT_EQ(recorded.parse_error, "");
    expect_events_on_the_sound_grid(recorded.cast, 15741);
    EXPECT_EQ(expected_ending(SONG_OVER_ENDING), recorded.cast.events.back().data);

    const std::string show_dir = dir.file("show");
    std::filesystem::create_directory(show_dir);
    const file_mode_run file_mode = run_file_mode(show_dir, 0);
    ASSERT_EQ(file_mode.status, 0);
    EXPECT_TRUE(output_of(recorded.cast) == as_terminal_receives(as_live_show_prints(file_mode.out)));
    // Sizes are compared first for a readable failure; the contents go through EXPECT_TRUE so that
    // a mismatch doesn't print both files.
    ASSERT_EQ(recorded.wav.size(), file_mode.wav.size());
    EXPECT_TRUE(recorded.wav == file_mode.wav);

    // The digests pin the exact bytes, so a change that alters both runs alike still fails here.
    EXPECT_EQ(sha256_of_file(dir.file("out/beertv.cast")),
              "f98e0380db34c1f7a23fda0a2e97d74305f8258caf8e61e8038bd05af96fffbb");
    EXPECT_EQ(sha256_of_file(dir.file("out/beertv.wav")),
              "79066438332d5c99b53f500d1c2307bf7520e71014c556af5b0f489b78f13840");
}

}  // namespace
