// rada.wav: the header, frames that reach the file at once, the sizes the
// ending writes into the header, and a directory the file cannot be made in.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "audio/audio_sink.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/show_session.h"

namespace {

// In this process: frames are in the file as soon as they are emitted, and
// the finishing step writes the real sizes into the header.
TEST(FileSink, FramesGoStraightToTheFileAndFinishingFixesTheSizes) {
    temp_directory dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    open_audio_sink(FILE_OUTPUT);
    emit_sample_frame(1.0f);
    emit_sample_frame(-1.0f);
    emit_sample_frame(0.5f);
    const std::string before = read_file("rada.wav");
    finish_audio_sink();
    const std::string after = read_file("rada.wav");
    std::filesystem::current_path(previous);

    ASSERT_EQ(before.size(), 44u + 12u) << "frames held back in a buffer";
    EXPECT_EQ(before.substr(44), std::string("\x20\x4E\x20\x4E\xE0\xB1\xE0\xB1\x10\x27\x10\x27", 12));
    EXPECT_EQ(le32_at(before, 40), 128950272u);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(le32_at(after, 4), 12u + 36u);
    EXPECT_EQ(le32_at(after, 40), 12u);
    EXPECT_EQ(after.substr(44), before.substr(44));
}

// A run that never reaches its ending leaves the header as first written.
TEST(FileSink, HeaderAsWrittenAtStart) {
    temp_directory dir;
    show_session show(file_mode_in(dir.path()));
    const std::string wav_path = dir.file("rada.wav");
    ASSERT_TRUE(show.wait_until([&] { return file_size(wav_path) > 100000 || !show.running(); }));
    show.send_signal(SIGKILL);
    ASSERT_TRUE(show.wait_exit());
    EXPECT_TRUE(show.output().substr(0, 26).ends_with("Passing beer to rada.wav\r\n"));
    const std::string wav = read_file(wav_path);
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(le32_at(wav, 4), 128950308u);
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    EXPECT_EQ(wav.substr(12, 4), "fmt ");
    EXPECT_EQ(le32_at(wav, 16), 16u);
    EXPECT_EQ(le16_at(wav, 20), 1u);       // integer PCM
    EXPECT_EQ(le16_at(wav, 22), 2u);       // channels
    EXPECT_EQ(le32_at(wav, 24), 44100u);   // frames per second
    EXPECT_EQ(le32_at(wav, 28), 176400u);  // bytes per second
    EXPECT_EQ(le16_at(wav, 32), 4u);       // bytes per frame
    EXPECT_EQ(le16_at(wav, 34), 16u);      // bits per sample
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(le32_at(wav, 40), 128950272u);
    EXPECT_EQ((wav.size() - 44) % 4, 0u) << "a torn frame";
}

TEST(FileSink, SigtermMidRunLeavesTheRealSizes) {
    temp_directory dir;
    show_session show(file_mode_in(dir.path()));
    const std::string wav_path = dir.file("rada.wav");
    ASSERT_TRUE(show.wait_show_mode());
    ASSERT_TRUE(show.wait_until([&] { return file_size(wav_path) > 2000000 || !show.running(); }));
    show.send_signal(SIGTERM);
    ASSERT_TRUE(show.wait_exit());
    EXPECT_EQ(show.exit_code(), 0);
    const std::string wav = read_file(wav_path);
    ASSERT_GT(wav.size(), 2000000u);
    EXPECT_EQ(le32_at(wav, 4), wav.size() - 8);
    EXPECT_EQ(le32_at(wav, 40), wav.size() - 44);
    EXPECT_EQ((wav.size() - 44) % 4, 0u) << "a torn frame";
    EXPECT_EQ(wav.substr(36, 4), "data");
}

// The show is run as an unprivileged user in a directory it may not write.
TEST(FileSink, UnwritableDirectory) {
    temp_directory dir;
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    show_options options = file_mode_in(dir.path());
    options.working_dir = locked;
    if (geteuid() == 0) {
        // A copy of the binary that the unprivileged user can surely reach.
        options.program = dir.file("beertv");
        std::filesystem::copy_file(BEERTV_BINARY, options.program);
        chmod(options.program.c_str(), 0755);
        options.as_nobody = true;
    } else {
        ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    }
    show_session show(options);
    ASSERT_TRUE(show.wait_exit());
    EXPECT_EQ(show.exit_code(), 255);
    EXPECT_EQ(show.output(), "Passing beer to rada.wav\r\n");
    EXPECT_EQ(show.error_text(), "rada.wav: Permission denied\n");
    EXPECT_EQ(show.local_flags(), show.initial_local_flags());
    EXPECT_EQ(show.input_status_flags(), show.initial_status_flags());
    EXPECT_EQ(file_size(locked + "/rada.wav"), -1);
}

}  // namespace
