// Sound that cannot all go into rada.wav: a full device, a file size limit
// (SIGXFSZ); a full file system is in complete_file_test. The show plays on
// to its end, and there it says on standard error that rada.wav is
// incomplete, how much it holds and why, and exits with status 1; the file
// holds whole frames and a header that tells their number, and the terminal
// is given back.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

namespace {

constexpr auto WHOLE_RUN = std::chrono::minutes(10);

std::string incomplete_message(long long bytes, const std::string& reason) {
    const long long tenths = bytes > 44 ? (bytes - 44) * 10 / 176400 : 0;
    return "beertv: rada.wav is incomplete: only " + std::to_string(bytes) + " bytes (" + std::to_string(tenths / 10) +
           "." + std::to_string(tenths % 10) + " s of sound) were written: " + reason + "\n";
}

// Plays the whole song; the show must say on standard error that rada.wav
// holds only what it holds, for the reason given.
std::string play_to_the_end(const show_options& options, const std::string& wav_path, const std::string& reason) {
    show_session show(options);
    EXPECT_TRUE(show.wait_exit(WHOLE_RUN)) << "the show did not end";
    EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
    EXPECT_EQ(show.exit_code(), 1);
    EXPECT_TRUE(show.output().ends_with(expected_ending(SONG_OVER_ENDING)));
    EXPECT_EQ(show.local_flags(), show.initial_local_flags());
    const std::string wav = read_file(wav_path);
    EXPECT_EQ(show.error_text(), incomplete_message((long long)wav.size(), reason));
    return wav;
}

void expect_whole_frames_and_true_sizes(const std::string& wav) {
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ((wav.size() - 44) % 4, 0u) << "a torn frame";
    EXPECT_EQ(le32_at(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32_at(wav, 40), wav.size() - 44);
}

TEST(LostSound, AFullDeviceAndAFileSizeLimitAreReportedAtTheEnd) {
    {
        SCOPED_TRACE("rada.wav a link to /dev/full");
        temp_directory dir;
        ASSERT_EQ(symlink("/dev/full", dir.file("rada.wav").c_str()), 0);
        show_session show(file_mode_in(dir.path()));
        ASSERT_TRUE(show.wait_exit(WHOLE_RUN));
        EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
        EXPECT_EQ(show.exit_code(), 1);
        EXPECT_TRUE(show.output().ends_with(expected_ending(SONG_OVER_ENDING)));
        EXPECT_EQ(show.error_text(), incomplete_message(0, "No space left on device"));
        EXPECT_EQ(show.local_flags(), show.initial_local_flags());
    }
    {
        SCOPED_TRACE("a file size limit that cuts a frame");
        temp_directory dir;
        show_options options = file_mode_in(dir.path());
        options.program = find_program("prlimit");
        ASSERT_FALSE(options.program.empty()) << "prlimit (util-linux) is needed";
        // 44 + 4 x 249989 + 3: the limit falls inside a frame.
        options.args = {"--fsize=1000003", BEERTV_BINARY, "-d"};
        const std::string wav = play_to_the_end(options, dir.file("rada.wav"), "File too large");
        EXPECT_EQ(wav.size(), 1000000u);
        expect_whole_frames_and_true_sizes(wav);
    }
}

}  // namespace
