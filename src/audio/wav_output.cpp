#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_output.h"
#include "audio/wave_header.h"
#include "common/planted_links.h"
#include "common/setup_failure.h"
#include "common/time_grid.h"
#include "common/write_all.h"

namespace {

constexpr char RADA_WAV_NAME[] = "rada.wav";

constexpr uint32_t BYTES_PER_SECOND = uint32_t(SAMPLE_RATE) * SAMPLE_FRAME_BYTES;

int file_fd = -1;
// What reached the output, header included, for outputs without a length
// of their own (a device, a pipe); read by the ending, perhaps in signal
// context, so lock-free.
std::atomic<uint64_t> written_bytes{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free);
// The reason of the first write that failed; 0 while none has.
volatile sig_atomic_t write_error = 0;

// Goes on after an interrupting signal and after a short count; the first
// failure is kept, and from then on nothing more is written: frames after a
// gap would put all the rest of the sound out of time.
void write_or_keep_error(const unsigned char* bytes, size_t length) {
    if (write_error != 0) return;
    size_t written = 0;
    const int error = write_all(file_fd, bytes, length, &written);
    written_bytes.fetch_add(uint64_t(written), std::memory_order_relaxed);
    if (error != 0) write_error = error;
}

// Opened without truncating: a show still writing the file holds its lock,
// and its sound must stay whole. Only the lock's holder empties it, and only
// once the start-up cannot fail any more (start_file).
void open_file() {
    std::printf("Passing beer to %s\n", RADA_WAV_NAME);
    const int fd = open_refusing_planted_links(RADA_WAV_NAME, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd == -1) {
        std::perror(RADA_WAV_NAME);
        std::exit(SETUP_FAILURE_STATUS);
    }
    // A file system without locks does not keep the show from running.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        std::fprintf(stderr, "%s: in use by another beertv\n", RADA_WAV_NAME);
        std::exit(SETUP_FAILURE_STATUS);
    }
    file_fd = fd;
}

// A file larger than a size limit (ulimit -f) is a write that fails like a
// full disk, not a death that leaves the terminal in show mode.
void start_file() {
    signal(SIGXFSZ, SIG_IGN);
    // Only a regular file has a length to cut (rada.wav may be a pipe).
    struct stat status;
    if (fstat(file_fd, &status) == 0 && S_ISREG(status.st_mode) && ftruncate(file_fd, 0) != 0) {
        std::perror(RADA_WAV_NAME);
        std::exit(SETUP_FAILURE_STATUS);
    }
    write_or_keep_error(wave_header, sizeof wave_header);
}

void write_file_frame(const unsigned char frame[SAMPLE_FRAME_BYTES]) { write_or_keep_error(frame, SAMPLE_FRAME_BYTES); }

// Every frame is written through at once.
void flush_file() {}

// Async-signal-safe text for the report: no stdio, no allocation.
struct report_text {
    char text[256];
    size_t length = 0;

    void add(const char* s) {
        while (*s != '\0' && length < sizeof text) text[length++] = *s++;
    }
    void add_number(uint64_t value) {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && length < sizeof text) text[length++] = digits[--count];
    }
};

// Said once, at the end, on standard error: how much of the sound the file
// holds, and why the rest is missing.
void report_incomplete_file(uint64_t kept_bytes) {
    const uint64_t sound_bytes = kept_bytes > WAVE_HEADER_BYTES ? kept_bytes - WAVE_HEADER_BYTES : 0;
    const uint64_t tenths = sound_bytes * 10 / BYTES_PER_SECOND;
    const char* reason = strerrordesc_np(write_error);
    report_text report;
    report.add("beertv: ");
    report.add(RADA_WAV_NAME);
    report.add(" is incomplete: only ");
    report.add_number(kept_bytes);
    report.add(" bytes (");
    report.add_number(tenths / 10);
    report.add(".");
    report.add_number(tenths % 10);
    report.add(" s of sound) were written: ");
    report.add(reason != nullptr ? reason : "write error");
    report.add("\n");
    write_all(STDERR_FILENO, report.text, report.length);
}

// The fixed sizes of the header are right only for a song without its intro;
// at the end they are replaced by the sizes of what the file really holds.
// After a failed write a torn last frame is cut off first. fstat, ftruncate,
// write and pwrite are all async-signal-safe.
bool finish_file() {
    const int fd = file_fd;
    if (fd < 0) return true;
    // A signal may have come between a write and its count: a file's own
    // length is the truth where it has one.
    struct stat status;
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    uint64_t kept = regular ? uint64_t(status.st_size) : written_bytes.load(std::memory_order_relaxed);
    if (write_error != 0 && kept > WAVE_HEADER_BYTES) {
        kept -= (kept - WAVE_HEADER_BYTES) % SAMPLE_FRAME_BYTES;
        [[maybe_unused]] const int cut = regular ? ftruncate(fd, off_t(kept)) : 0;
    }
    // In place, in a file already that long: no new room on the disk is
    // needed, and a size that cannot be made true is left as it was.
    if (regular && kept >= uint64_t(WAVE_HEADER_BYTES)) patch_wave_sizes(fd, kept - WAVE_HEADER_BYTES);
    if (write_error == 0) return true;
    report_incomplete_file(kept);
    return false;
}

}  // namespace

const audio_output file_output = {
    .open = open_file,
    .start = start_file,
    .write_frame = write_file_frame,
    .flush = flush_file,
    .finish = finish_file,
    .pause = nullptr,
    .resume = nullptr};
