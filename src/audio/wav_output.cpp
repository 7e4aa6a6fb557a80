#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_output.h"
#include "audio/file_announcement.h"
#include "audio/wave_header.h"
#include "common/setup_failure.h"

namespace {

int file_fd = -1;

// Goes on after an interrupting signal; stops quietly when the disk is full.
void write_all(int fd, const unsigned char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= size_t(n);
    }
}

void open_file() {
    announce_file_output();
    // Opened without truncating: a show still writing the file holds its
    // lock, and its sound must stay whole. Only the lock's holder empties it.
    const int fd = open(RADA_WAV_NAME, O_WRONLY | O_CREAT, 0666);
    if (fd == -1) {
        std::perror(RADA_WAV_NAME);
        std::exit(SETUP_FAILURE_STATUS);
    }
    // A file system without locks does not keep the show from running.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        std::fprintf(stderr, "%s: in use by another beertv\n", RADA_WAV_NAME);
        std::exit(SETUP_FAILURE_STATUS);
    }
    // Only a regular file has a length to cut (rada.wav may be a pipe).
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(fd, 0) != 0) {
        std::perror(RADA_WAV_NAME);
        std::exit(SETUP_FAILURE_STATUS);
    }
    file_fd = fd;
    write_all(fd, wave_header, sizeof wave_header);
}

void write_file_frame(const unsigned char frame[SAMPLE_FRAME_BYTES]) {
    [[maybe_unused]] ssize_t written = write(file_fd, frame, SAMPLE_FRAME_BYTES);
}

// Every frame is written through at once.
void flush_file() {}

// The fixed sizes of the header are right only for a song without its intro;
// at the end they are replaced by the sizes of what the file really holds.
// fstat, lseek and write are all async-signal-safe.
void finish_file() {
    const int fd = file_fd;
    if (fd < 0) return;
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_size < WAVE_HEADER_BYTES) return;
    const uint64_t data_bytes = uint64_t(status.st_size) - WAVE_HEADER_BYTES;
    if (data_bytes > 0xFFFFFFFFull - WAVE_RIFF_SIZE_BEYOND_DATA) return;
    unsigned char riff_size[4], data_size[4];
    put_le32(riff_size, uint32_t(data_bytes + WAVE_RIFF_SIZE_BEYOND_DATA));
    put_le32(data_size, uint32_t(data_bytes));
    if (lseek(fd, WAVE_RIFF_SIZE_OFFSET, SEEK_SET) == WAVE_RIFF_SIZE_OFFSET)
        write_all(fd, riff_size, sizeof riff_size);
    if (lseek(fd, WAVE_DATA_SIZE_OFFSET, SEEK_SET) == WAVE_DATA_SIZE_OFFSET)
        write_all(fd, data_size, sizeof data_size);
}

}  // namespace

const audio_output file_output = {open_file, write_file_frame, flush_file, finish_file};
