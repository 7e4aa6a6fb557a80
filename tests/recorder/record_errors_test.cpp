// What the recorder does when it cannot do its work: a clear message, a
// non-zero status, and no file under a final name.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "recording_check.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

namespace {

// A tmpfs of a few megabytes, unmounted with the test.
struct small_disk {
    temp_directory dir{"small-disk"};
    std::string path = dir.file("disk");
    std::string error;
    explicit small_disk(const char* size_option) {
        std::filesystem::create_directory(path);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, size_option) != 0) error = std::string("mount: ") + std::strerror(errno);
    }
    ~small_disk() {
        if (error.empty()) umount2(path.c_str(), MNT_DETACH);
    }
};

struct refusal {
    const char* name;
    std::string directory;  // relative to the test's scratch directory
    std::vector<std::string> options;
    std::vector<std::string> environment;
    bool as_nobody;
    const char* message;
};

TEST(RecorderRefuses, BadDirectoryOrMissingFfmpeg) {
    temp_directory dir("record-errors");
    write_file(dir.file("a-file"), "x");
    std::filesystem::create_directory(dir.file("locked"));
    std::filesystem::permissions(dir.file("locked"), std::filesystem::perms::owner_all);
    const std::vector<refusal> cases = {
        {"a regular file", "a-file", {}, {}, false, "Not a directory"},
        {"under a missing directory", "missing/out", {}, {}, false, "No such file or directory"},
        {"a directory it may not write", "locked", {}, {}, true, "Permission denied"},
        {"no ffmpeg for the video", "out-video", {"--video"}, {"PATH=/nonexistent"}, false, "ffmpeg"},
        {"no ffmpeg for the page", "out-web", {"--web"}, {"PATH=/nonexistent"}, false, "ffmpeg"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.as_nobody && geteuid() != 0) continue;  // then the directory is ours to write
        child_setup setup;
        setup.argv = {BEERTV_RECORD};
        setup.argv.insert(setup.argv.end(), c.options.begin(), c.options.end());
        setup.argv.push_back(dir.file(c.directory));
        setup.environment = c.environment;
        setup.as_nobody = c.as_nobody;
        setup.stderr_path = dir.file("stderr");
        if (c.as_nobody) std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
        const child_result result = run_to_end(setup, 60s);
        EXPECT_TRUE(result.exited);
        EXPECT_NE(result.status, 0);
        const std::string error = read_file(setup.stderr_path);
        EXPECT_NE(error.find("beertv-record"), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(file_size(dir.file(c.directory + "/beertv.cast")), -1);
        EXPECT_EQ(file_size(dir.file(c.directory + "/beertv.wav")), -1);
    }
}

// The disk fills during the intro's sound: the recording stops with the
// system's reason, and neither file, partial or final, is left.
TEST(RecorderRefuses, FullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    small_disk small("size=1m");
    ASSERT_EQ(small.error, "");
    const std::string& disk = small.path;

    const recording_run run = run_recorder(disk + "/out", {"--pictures", "20"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_text.find("No space left on device"), std::string::npos) << run.error_text;
    EXPECT_NE(run.error_text.find("beertv.wav"), std::string::npos) << run.error_text;
    EXPECT_EQ(entry_names(disk + "/out"), std::vector<std::string>{});
}

// The disk has room for the cast and the WAV but not the video: those two
// stay, complete; the video is neither there nor half there.
TEST(RecorderRefuses, FullDiskDuringTheVideo) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    small_disk small("size=5m");
    ASSERT_EQ(small.error, "");
    const std::string& disk = small.path;

    const recording_run run = run_recorder(disk + "/out", {"--video", "--pictures", "20"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.error_text.find("beertv-record: the video"), std::string::npos) << run.error_text;
    EXPECT_EQ(entry_names(disk + "/out"), (std::vector<std::string>{"beertv.cast", "beertv.vtt", "beertv.wav"}));
    EXPECT_EQ(run.wav.size(), 44 + 4 * (INTRO_FRAMES + 19 * PICTURE_FRAMES + 1));
    EXPECT_EQ(run.parse_error, "");
}

// On a terminal the progress line is open when the disk fills: the reason
// starts a line of its own instead of trailing after the percentage.
TEST(RecorderRefuses, ErrorsStartALineOfTheirOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    small_disk small("size=1m");
    ASSERT_EQ(small.error, "");
    const terminal_run run = run_recorder_on_terminal({"--pictures", "20"}, small.path + "/out");
    ASSERT_TRUE(run.started);
    const std::string& shown = run.shown;
    EXPECT_EQ(run.result.status, 1);
    ASSERT_NE(shown.find("recording"), std::string::npos) << shown;
    const std::string message = "beertv-record: " + small.path + "/out/beertv.wav: No space left on device";
    const size_t at = shown.find(message);
    ASSERT_NE(at, std::string::npos) << shown;
    EXPECT_TRUE(at > 0 && shown[at - 1] == '\n') << shown;
}

// Ctrl-C while the video is made: the recorder stops its helpers, removes
// what is unfinished and ends with the signal's status.
TEST(RecorderRefuses, InterruptedVideoLeavesNothingHalfMade) {
    temp_directory dir("record-interrupt");
    const std::string out = dir.file("out");
    child_setup setup;
    setup.argv = {BEERTV_RECORD, "--video", "--pictures", "3000", out};
    setup.stderr_path = dir.file("stderr");
    child_process recorder(setup);
    // The cast is published before the video starts.
    for (int i = 0; i < 300 && file_size(out + "/beertv.cast") < 0; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_GT(file_size(out + "/beertv.cast"), 0);
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(recorder.running()) << "the video was made too fast to interrupt";
    recorder.send(SIGINT);
    const child_result result = recorder.wait(30s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_NE(read_file(setup.stderr_path).find("interrupted"), std::string::npos);
    EXPECT_EQ(entry_names(out), (std::vector<std::string>{"beertv.cast", "beertv.vtt", "beertv.wav"}));
    // No ffmpeg is left running on its own.
    std::this_thread::sleep_for(200ms);
    child_setup pgrep;
    pgrep.argv = {find_program("pgrep"), "-f", out + "/.beertv.mp4"};
    EXPECT_EQ(run_to_end(pgrep, 10s).status, 1);
}

}  // namespace
