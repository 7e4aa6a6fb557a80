// Whole songs into rada.wav: the file a complete run leaves, and a disk that
// fills up on the way.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "common/time_grid.h"
#include "picture/intro.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/show_session.h"

namespace {

constexpr uint64_t MAIN_LOOP_FRAMES = uint64_t(SONG_PATTERNS) * PATTERN_SAMPLES;

void expect_song_over(show_session& show, int status = 0) {
    ASSERT_TRUE(show.wait_exit(std::chrono::minutes(14))) << "the song did not end";
    EXPECT_TRUE(show.exited_normally()) << "killed by signal " << show.killed_by();
    EXPECT_EQ(show.exit_code(), status);
    EXPECT_TRUE(show.output().ends_with(expected_ending(SONG_OVER_ENDING)));
    EXPECT_EQ(show.local_flags(), show.initial_local_flags());
    EXPECT_EQ(show.input_status_flags(), show.initial_status_flags());
}

TEST(CompleteFile, WholeSongAndItsRealSizes) {
    temp_directory dir;
    show_session show(file_mode_in(dir.path()));
    expect_song_over(show);

    const std::string path = dir.file("rada.wav");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    const uint64_t data_bytes = uint64_t(st.st_size) - 44;
    // The intro's click bursts, then the main loop's 99 patterns.
    EXPECT_EQ(data_bytes, 4 * (INTRO_FRAMES + MAIN_LOOP_FRAMES));
    const std::string header = read_prefix(path, 44);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(le32_at(header, 40), data_bytes);
    EXPECT_EQ(le32_at(header, 4), data_bytes + 36);
}

// A full disk does not stop the show: it plays to its end, and there says
// that rada.wav is incomplete, how much it holds and why, with status 1.
// The disk holds most of the song.
TEST(CompleteFile, FullDiskDoesNotStopTheShow) {
    constexpr off_t DISK_BYTES = 112 << 20;
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    temp_directory dir;
    const std::string disk = dir.file("disk");
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=112m") != 0) {
        if (errno == EPERM) GTEST_SKIP() << "not allowed to mount a tmpfs here: " << std::strerror(errno);
        FAIL() << "mount: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};

    show_session show(file_mode_in(disk));
    expect_song_over(show, 1);

    const std::string path = disk + "/rada.wav";
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_LE(st.st_size, DISK_BYTES);
    EXPECT_GT(st.st_size, DISK_BYTES - (1 << 20)) << "the disk was not filled";
    const std::string header = read_prefix(path, 44);
    ASSERT_EQ(header.size(), 44u);
    EXPECT_EQ(le32_at(header, 40), uint64_t(st.st_size) - 44);
    EXPECT_EQ((st.st_size - 44) % 4, 0);
    const long long tenths = (st.st_size - 44) * 10 / 176400;
    EXPECT_EQ(show.error_text(), "beertv: rada.wav is incomplete: only " + std::to_string(st.st_size) + " bytes (" +
                                     std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
                                     " s of sound) were written: No space left on device\n");
}

}  // namespace
