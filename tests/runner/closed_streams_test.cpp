// Started with standard output (or error) closed, the show must not hand
// rada.wav their numbers: the file holds the sound and nothing else.
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

// ESC as the first key: the show ends at its first poll, after the first
// typed character's click, so every run leaves the same rada.wav.
child_result run_with_shell_redirections(const temp_directory& dir, const std::string& redirections) {
    EXPECT_TRUE(write_file(dir.file("keys"), "\x1b"));
    child_setup setup;
    setup.argv = {"/bin/sh", "-c", "exec \"$0\" -d <keys " + redirections, BEERTV_BINARY};
    setup.directory = dir.path();
    setup.stderr_path = dir.file("stderr");
    return run_to_end(setup, 60s);
}

TEST(ClosedStreams, RadaWavHoldsOnlyTheSound) {
    temp_directory reference_dir("reference");
    const child_result reference = run_with_shell_redirections(reference_dir, ">stdout");
    ASSERT_TRUE(reference.exited && reference.status == 0);
    const std::string expected = read_file(reference_dir.file("rada.wav"));
    ASSERT_EQ(expected.size(), 44u + 1024u * 4u);
    ASSERT_TRUE(read_file(reference_dir.file("stdout")).starts_with("Passing beer to rada.wav\n"));

    for (const char* closed : {">&-", ">&- 2>&-"}) {
        temp_directory dir("closed");
        const child_result r = run_with_shell_redirections(dir, closed);
        EXPECT_TRUE(r.exited && r.status == 0) << closed << ": status " << r.status << ", signal " << r.signal;
        const std::string wav = read_file(dir.file("rada.wav"));
        EXPECT_EQ(wav.size(), expected.size()) << closed;
        EXPECT_TRUE(wav == expected) << closed << ": rada.wav holds more than the sound";
    }
}

}  // namespace
