// The WAV's sizes made true in place, and the write loop under them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "audio/wave_header.h"
#include "common/write_all.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

// Builds the value from the highest byte down, so bytes 24 00 00 00 in hex give 36. The uint8_t
// cast keeps a byte of 0x80 or more from being sign-extended over the others. The caller must make
// sure that four bytes exist at the offset.
uint32_t le32_at(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

TEST(WaveSizes, ArePatchedInPlaceOrRefusedWhenTheyDoNotFit) {
    temp_directory dir("wave");
    // The RIFF size field counts the data plus 36 bytes and has 32 bits, so 4294967295 - 36 =
    // 4294967259 is the last size that fits; one more would wrap that field to 0.
    const uint64_t largest = 0xFFFFFFFFull - WAVE_RIFF_SIZE_BEYOND_DATA;
    for (const uint64_t data_bytes : {uint64_t(0), uint64_t(4), uint64_t(128950272), largest, largest + 1}) {
        const std::string path = dir.file("sound.wav");
        // Each round reuses the same path, so O_TRUNC is what removes the previous round's patched
        // header.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string tail = "sound";
        ASSERT_EQ(write_all(fd, wave_header, sizeof wave_header), 0);
        ASSERT_EQ(write_all(fd, tail.data(), tail.size()), 0);
        const int error = patch_wave_sizes(fd, data_bytes);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), off_t(WAVE_HEADER_BYTES + tail.size())) << "the file's offset moved";
        close(fd);
        const std::string bytes = read_file(path);
        ASSERT_EQ(bytes.size(), WAVE_HEADER_BYTES + tail.size()) << data_bytes;
        EXPECT_EQ(bytes.substr(WAVE_HEADER_BYTES), tail);
        // A refusal must come before either field is touched, leaving the header exactly as first
        // written.
        if (data_bytes > largest) {
            EXPECT_EQ(error, EFBIG);
            EXPECT_EQ(bytes.substr(0, WAVE_HEADER_BYTES), std::string(reinterpret_cast<const char*>(wave_header), WAVE_HEADER_BYTES));
            continue;
        }
        EXPECT_EQ(error, 0) << data_bytes;
        EXPECT_EQ(le32_at(bytes, WAVE_RIFF_SIZE_OFFSET), data_bytes + 36) << data_bytes;
        EXPECT_EQ(le32_at(bytes, WAVE_DATA_SIZE_OFFSET), data_bytes) << data_bytes;
        // Bytes 8 to 39 lie between the two size fields.
        EXPECT_EQ(bytes.substr(8, 32), std::string(reinterpret_cast<const char*>(wave_header) + 8, 32));
    }
}

// A pipe that fills takes part of what is offered: what went out is
// counted, and the reason is the write's; a full disk says so too.
TEST(WriteAll, CountsWhatWentOutAndSaysWhyTheRestDidNot) {
    int ends[2];
    // Without O_NONBLOCK the oversized write would block forever, since this same thread reads the
    // pipe only afterwards.
    ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    const long capacity = fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::vector<char> bytes(size_t(capacity) * 2 + 3, 'x');
    size_t written = 0;
    EXPECT_EQ(write_all(ends[1], bytes.data(), bytes.size(), &written), EAGAIN);
    EXPECT_EQ(written, size_t(capacity));
    std::vector<char> back(bytes.size());
    // Emptying the pipe makes room for the next 100 bytes, whose count replaces the earlier one
    // instead of adding to it.
    EXPECT_EQ(read(ends[0], back.data(), back.size()), capacity);
    EXPECT_EQ(write_all(ends[1], bytes.data(), 100, &written), 0);
    EXPECT_EQ(written, 100u);
    close(ends[0]);
    close(ends[1]);

    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "/dev/full is missing";
    EXPECT_EQ(write_all(full, bytes.data(), 10, &written), ENOSPC);
    // The count must be set to 0 on failure too, not left at the 100 from before.
    EXPECT_EQ(written, 0u);
    close(full);
}

}  // namespace
