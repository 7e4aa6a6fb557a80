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
    start_audio_sink();
    emit_sample_frame(1.0f);
    emit_sample_frame(-1.0f);
    emit_sample_frame(0.5f);
    const std::string before = read_file("rada.wav");
    EXPECT_TRUE(finish_audio_sink());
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

struct EndingCase {
    const char* name;
    int signal_number;  // 0: the terminal itself is hung up
    long long after_bytes;
};

// The intro writes 711 bursts of 4096 bytes, about 2.9 MB: 1 MB is inside
// it, 4 MB in the song.
TEST(FileSink, EndingsMidRunLeaveTheRealSizes) {
    const EndingCase cases[] = {
        {"SIGTERM in the song", SIGTERM, 4000000},
        {"SIGHUP in the intro", SIGHUP, 1000000},
        {"SIGHUP in the song", SIGHUP, 4000000},
        {"the terminal hung up in the song", 0, 4000000},
    };
    for (const auto& c : cases) {
        temp_directory dir;
        show_session show(file_mode_in(dir.path()));
        const std::string wav_path = dir.file("rada.wav");
        ASSERT_TRUE(show.wait_show_mode()) << c.name;
        ASSERT_TRUE(show.wait_until([&] { return file_size(wav_path) > c.after_bytes || !show.running(); }));
        if (c.signal_number != 0) show.send_signal(c.signal_number);
        else show.hang_up();
        ASSERT_TRUE(show.wait_exit()) << c.name;
        EXPECT_TRUE(show.exited_normally()) << c.name << ": killed by signal " << show.killed_by();
        EXPECT_EQ(show.exit_code(), 0) << c.name;
        const std::string wav = read_file(wav_path);
        ASSERT_GT(wav.size(), size_t(c.after_bytes)) << c.name;
        EXPECT_EQ(le32_at(wav, 4), wav.size() - 8) << c.name;
        EXPECT_EQ(le32_at(wav, 40), wav.size() - 44) << c.name;
        EXPECT_EQ((wav.size() - 44) % 4, 0u) << c.name << ": a torn frame";
        EXPECT_EQ(wav.substr(36, 4), "data") << c.name;
    }
}

// A second show in the same directory finds rada.wav locked and leaves it
// alone: the first one's sound stays as it was written and goes on.
TEST(FileSink, ASecondShowInTheDirectoryIsRefused) {
    temp_directory dir;
    const std::string wav_path = dir.file("rada.wav");
    show_session first(file_mode_in(dir.path()));
    ASSERT_TRUE(first.wait_show_mode());
    ASSERT_TRUE(first.wait_until([&] { return file_size(wav_path) > 1000000 || !first.running(); }));
    const std::string before = read_file(wav_path);

    show_session second(file_mode_in(dir.path()));
    ASSERT_TRUE(second.wait_exit());
    EXPECT_EQ(second.exit_code(), 255);
    EXPECT_EQ(second.error_text(), "rada.wav: in use by another beertv\n");
    EXPECT_EQ(second.local_flags(), second.initial_local_flags());

    ASSERT_TRUE(first.wait_until([&] { return file_size(wav_path) > 4000000 || !first.running(); }));
    first.send_signal(SIGTERM);
    ASSERT_TRUE(first.wait_exit());
    EXPECT_EQ(first.exit_code(), 0);
    const std::string after = read_file(wav_path);
    ASSERT_GT(after.size(), 4000000u);
    EXPECT_EQ(after.compare(44, before.size() - 44, before, 44), 0) << "the first show's sound was spoiled";
    EXPECT_EQ(le32_at(after, 40), after.size() - 44);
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
