// The bridge's "/dev/dsp" with no sound server to reach: the requests and
// their answers, the byte stream, the real pace from the clock, play-out on
// close, signals during a blocked write, the device as one open file
// description across dup and close, non-blocking writes and poll, several
// threads, programs a shell runs on the device, and calls that are not
// about the device passing through. Built as a large-file, 64-bit-time,
// fortified program, so those forms of the calls are the ones it makes.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/close_range.h>
#include <linux/soundcard.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/oss_requests.h"

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int FRAME_BYTES = 4;
constexpr int BYTES_PER_SECOND = 44100 * FRAME_BYTES;
constexpr int DEFAULT_FRAGMENT_BYTES = 4096;
constexpr int DEFAULT_FRAGMENTS = 8;
constexpr char NO_SERVER_MESSAGE[] = "/dev/dsp: no sound server answers; the sound goes on unheard at the real pace\n";
constexpr size_t TERMINAL_COLUMNS = 80;

// The device's own numbering is the OSS one.
static_assert(OSS_RESET == SNDCTL_DSP_RESET && OSS_SYNC == SNDCTL_DSP_SYNC && OSS_SPEED == SNDCTL_DSP_SPEED &&
              OSS_STEREO == SNDCTL_DSP_STEREO && OSS_GETBLKSIZE == SNDCTL_DSP_GETBLKSIZE &&
              OSS_SETFMT == SNDCTL_DSP_SETFMT && OSS_CHANNELS == SNDCTL_DSP_CHANNELS && OSS_POST == SNDCTL_DSP_POST &&
              OSS_SETFRAGMENT == SNDCTL_DSP_SETFRAGMENT && OSS_GETFMTS == SNDCTL_DSP_GETFMTS &&
              OSS_GETOSPACE == SNDCTL_DSP_GETOSPACE && OSS_GETISPACE == SNDCTL_DSP_GETISPACE &&
              OSS_NONBLOCK == SNDCTL_DSP_NONBLOCK && OSS_GETODELAY == SNDCTL_DSP_GETODELAY &&
              OSS_FORMAT_S16_LE == AFMT_S16_LE && sizeof(oss_buffer_info) == sizeof(audio_buf_info));

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

class bridge_device : public testing::Test {
  protected:
    // No server can answer: a runtime directory without a socket, and no
    // autospawn.
    static void SetUpTestSuite() {
        scratch_ = new temp_directory("bridge");
        write_file(scratch_->file("client.conf"), "autospawn = no\n");
        setenv("PULSE_CLIENTCONFIG", scratch_->file("client.conf").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + scratch_->file("no-server")).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", scratch_->path().c_str(), 1);
        setenv("HOME", scratch_->path().c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }

    void TearDown() override {
        if (fd_ >= 0) close(fd_);
    }

    int open_device() {
        fd_ = open("/dev/dsp", O_WRONLY);
        return fd_;
    }

    // The show's own set-up: format, rate, stereo, space, fragments.
    void set_up_as_the_show_does() {
        int format = AFMT_S16_LE, rate = 44100, stereo = 1;
        ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_SETFMT, &format), 0);
        ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_SPEED, &rate), 0);
        ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_STEREO, &stereo), 0);
        audio_buf_info space{};
        ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_GETOSPACE, &space), 0);
        int fragments = (8 << 16) | 12;
        ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_SETFRAGMENT, &fragments), 0);
    }

    static temp_directory* scratch_;
    int fd_ = -1;
};

temp_directory* bridge_device::scratch_ = nullptr;

TEST_F(bridge_device, says_once_on_stderr_that_no_server_answers) {
    temp_directory work("bridge-stderr");
    const int saved = dup(STDERR_FILENO);
    const int file = open(work.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, STDERR_FILENO);
    const int first = open("/dev/dsp", O_WRONLY);
    if (first >= 0) close(first);
    const int second = open("/dev/dsp", O_WRONLY);
    if (second >= 0) close(second);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    EXPECT_GE(first, 0) << std::strerror(errno);
    EXPECT_GE(second, 0) << std::strerror(errno);
    EXPECT_EQ(read_file(work.file("stderr")), NO_SERVER_MESSAGE);
    EXPECT_LE(sizeof NO_SERVER_MESSAGE - 1, TERMINAL_COLUMNS) << "one line of a terminal, newline included";
}

TEST_F(bridge_device, answers_the_five_requests_as_the_device_it_is) {
    ASSERT_GE(open_device(), 0) << std::strerror(errno);

    // Before any request: eight free fragments of 4 KiB.
    audio_buf_info space{};
    ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_GETOSPACE, &space), 0);
    EXPECT_EQ(space.fragsize, DEFAULT_FRAGMENT_BYTES);
    EXPECT_EQ(space.fragstotal, DEFAULT_FRAGMENTS);
    EXPECT_EQ(space.fragments, DEFAULT_FRAGMENTS);
    EXPECT_EQ(space.bytes, DEFAULT_FRAGMENTS * DEFAULT_FRAGMENT_BYTES);

    struct request_case {
        const char* what;
        unsigned long request;
        int asked;
        int answer;
    };
    const request_case cases[] = {
        {"16-bit little-endian", SNDCTL_DSP_SETFMT, AFMT_S16_LE, AFMT_S16_LE},
        {"8-bit asked: 16-bit is what it plays", SNDCTL_DSP_SETFMT, AFMT_U8, AFMT_S16_LE},
        {"format query", SNDCTL_DSP_SETFMT, AFMT_QUERY, AFMT_S16_LE},
        {"stereo", SNDCTL_DSP_STEREO, 1, 1},
        {"mono asked: it plays stereo", SNDCTL_DSP_STEREO, 0, 1},
        {"a rate below the range", SNDCTL_DSP_SPEED, 100, 4000},
        {"a rate above the range", SNDCTL_DSP_SPEED, 1000000, 192000},
        {"the show's rate", SNDCTL_DSP_SPEED, 44100, 44100},
        {"3 fragments of 512 bytes", SNDCTL_DSP_SETFRAGMENT, (3 << 16) | 9, (3 << 16) | 9},
        {"no limit, 1 MiB: 8 of 64 KiB", SNDCTL_DSP_SETFRAGMENT, (0x7fff << 16) | 20, (8 << 16) | 16},
        {"1 fragment of 16 bytes: 2 of 256", SNDCTL_DSP_SETFRAGMENT, (1 << 16) | 4, (2 << 16) | 8},
        {"the show's request: 8 of 4 KiB", SNDCTL_DSP_SETFRAGMENT, (8 << 16) | 12, (8 << 16) | 12},
    };
    for (const request_case& c : cases) {
        int value = c.asked;
        EXPECT_EQ(ioctl(fd_, c.request, &value), 0) << c.what;
        EXPECT_EQ(value, c.answer) << c.what;
    }

    // What the fragment request granted is what the space report shows.
    int fragments = (5 << 16) | 10;
    ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_SETFRAGMENT, &fragments), 0);
    ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_GETOSPACE, &space), 0);
    EXPECT_EQ(space.fragsize, 1024);
    EXPECT_EQ(space.fragstotal, 5);
    EXPECT_EQ(space.fragments, 5);
    EXPECT_EQ(space.bytes, 5 * 1024);

    // Once sound is written the device keeps its settings and answers with them.
    const unsigned char frame[FRAME_BYTES] = {1, 2, 3, 4};
    ASSERT_EQ(write(fd_, frame, sizeof frame), ssize_t(sizeof frame));
    int rate = 22050;
    EXPECT_EQ(ioctl(fd_, SNDCTL_DSP_SPEED, &rate), 0);
    EXPECT_EQ(rate, 44100);
    fragments = (8 << 16) | 12;
    EXPECT_EQ(ioctl(fd_, SNDCTL_DSP_SETFRAGMENT, &fragments), 0);
    EXPECT_EQ(fragments, (5 << 16) | 10);
    ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_GETOSPACE, &space), 0);
    EXPECT_EQ(space.fragstotal, 5);
    EXPECT_LT(space.bytes, 5 * 1024) << "the written frame takes space";
}

// Bytes written and not yet played, as the device reports them.
int output_delay(int fd) {
    int delay = -1;
    if (ioctl(fd, SNDCTL_DSP_GETODELAY, &delay) != 0) return -1;
    return delay;
}

TEST_F(bridge_device, answers_sync_reset_delay_channels_and_block_size_as_a_device_does) {
    ASSERT_GE(open_device(), 0) << std::strerror(errno);
    set_up_as_the_show_does();
    struct answer_case {
        const char* what;
        unsigned long request;
        int asked;
        int answer;
    };
    const answer_case cases[] = {
        {"two channels", SNDCTL_DSP_CHANNELS, 2, 2},
        {"one channel asked: it plays two", SNDCTL_DSP_CHANNELS, 1, 2},
        {"block size: a fragment", SNDCTL_DSP_GETBLKSIZE, 0, DEFAULT_FRAGMENT_BYTES},
        {"formats it plays", SNDCTL_DSP_GETFMTS, 0, AFMT_S16_LE},
        {"nothing written, nothing delayed", SNDCTL_DSP_GETODELAY, -1, 0},
    };
    for (const answer_case& c : cases) {
        int value = c.asked;
        EXPECT_EQ(ioctl(fd_, c.request, &value), 0) << c.what << ": " << std::strerror(errno);
        EXPECT_EQ(value, c.answer) << c.what;
    }

    // A tenth of a second, less than the buffer holds: it waits, then SYNC
    // returns once it has played, and RESET drops what waits unplayed.
    const std::vector<unsigned char> tenth(BYTES_PER_SECOND / 10, 0);
    ASSERT_EQ(write(fd_, tenth.data(), tenth.size()), ssize_t(tenth.size()));
    EXPECT_GT(output_delay(fd_), int(tenth.size()) / 2);
    EXPECT_LE(output_delay(fd_), int(tenth.size()));
    EXPECT_EQ(ioctl(fd_, SNDCTL_DSP_SYNC, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(output_delay(fd_), 0) << "SYNC returns when the sound has played";
    audio_buf_info space{};
    ASSERT_EQ(ioctl(fd_, SNDCTL_DSP_GETOSPACE, &space), 0);
    EXPECT_EQ(space.bytes, DEFAULT_FRAGMENTS * DEFAULT_FRAGMENT_BYTES);

    ASSERT_EQ(write(fd_, tenth.data(), tenth.size()), ssize_t(tenth.size()));
    EXPECT_EQ(ioctl(fd_, SNDCTL_DSP_RESET, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(output_delay(fd_), 0) << "RESET drops what waits";
    EXPECT_EQ(ioctl(fd_, SNDCTL_DSP_POST, nullptr), 0);

    // Handed on past the process already, whole fragments on a fresh device,
    // the sound is dropped there too: a pause is heard at once.
    close(fd_);
    ASSERT_GE(open_device(), 0) << std::strerror(errno);
    set_up_as_the_show_does();
    const std::vector<unsigned char> handed_on(4 * DEFAULT_FRAGMENT_BYTES, 0);
    ASSERT_EQ(write(fd_, handed_on.data(), handed_on.size()), ssize_t(handed_on.size()));
    // Less than was written, a fragment's time after: all of it handed on.
    EXPECT_TRUE(wait_until(
        [&] {
            const int delay = output_delay(fd_);
            return delay > 0 && delay < 2 * DEFAULT_FRAGMENT_BYTES;
        },
        2s, 1ms))
        << "the player never took the sound";
    EXPECT_EQ(ioctl(fd_, SNDCTL_DSP_RESET, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(output_delay(fd_), 0) << "RESET drops what was handed on";
}

TEST_F(bridge_device, refuses_what_a_device_refuses) {
    ASSERT_GE(open_device(), 0) << std::strerror(errno);
    struct refusal_case {
        const char* what;
        unsigned long request;
        int error;
    };
    const refusal_case cases[] = {
        {"input space of a device opened for output", SNDCTL_DSP_GETISPACE, EINVAL},
        {"a sound request it does not know", _IOWR('P', 99, int), EINVAL},
        {"a terminal's request", TCGETS, ENOTTY},
        {"request 0", 0, ENOTTY},
    };
    for (const refusal_case& c : cases) {
        int value = 2;
        errno = 0;
        EXPECT_EQ(ioctl(fd_, c.request, &value), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what << ": " << std::strerror(errno);
    }
    // A request with no argument to answer into.
    errno = 0;
    EXPECT_EQ(ioctl(fd_, SNDCTL_DSP_SPEED, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST_F(bridge_device, plays_a_byte_stream_at_the_real_pace_and_plays_it_out_on_close) {
    ASSERT_GE(open_device(), 0) << std::strerror(errno);
    set_up_as_the_show_does();
    // Three seconds of sound, in pieces that split frames: the device takes
    // bytes, not frames.
    constexpr int TOTAL_BYTES = 3 * BYTES_PER_SECOND;
    constexpr int BUFFER_BYTES = DEFAULT_FRAGMENTS * DEFAULT_FRAGMENT_BYTES;
    const unsigned char bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    const auto start = clock_type::now();
    int written = 0;
    while (written < TOTAL_BYTES) {
        const int piece = std::min<int>(1 + written % 7, TOTAL_BYTES - written);
        ASSERT_EQ(write(fd_, bytes, size_t(piece)), ssize_t(piece));
        written += piece;
    }
    const double writing = seconds_since(start);
    // The buffer takes its first bytes at once; the rest go at the rate.
    // Never faster than the rate; a busy machine may only make the half a
    // million small writes slower, so that side has room.
    const double expected = double(TOTAL_BYTES - BUFFER_BYTES) / BYTES_PER_SECOND;
    EXPECT_GE(writing, 0.99 * expected);
    EXPECT_LE(writing, 1.15 * expected);

    const auto closing = clock_type::now();
    EXPECT_EQ(close(fd_), 0);
    fd_ = -1;
    const double play_out = seconds_since(closing);
    const double buffered = double(BUFFER_BYTES) / BYTES_PER_SECOND;
    EXPECT_GE(play_out, buffered - 0.03) << "what was buffered plays out";
    EXPECT_LE(play_out, buffered + 0.2) << "the close waits for the buffer only";
}

// True when the descriptor is the device: it answers a sound request,
// which a plain file or /dev/null refuses with ENOTTY.
bool answers_as_device(int fd) {
    int format = AFMT_S16_LE;
    return ioctl(fd, SNDCTL_DSP_SETFMT, &format) == 0;
}

// The device is free to open again: nothing refers to it any more.
bool device_is_closed() {
    const int fd = open("/dev/dsp", O_WRONLY);
    if (fd < 0) return false;
    close(fd);
    return true;
}

TEST_F(bridge_device, is_one_open_file_description_whatever_its_descriptors) {
    struct duplicate_case {
        const char* what;
        int (*duplicate)(int);
    };
    const duplicate_case cases[] = {
        {"dup", [](int fd) { return dup(fd); }},
        {"dup2", [](int fd) { return dup2(fd, 40); }},
        {"dup3", [](int fd) { return dup3(fd, 41, O_CLOEXEC); }},
        {"F_DUPFD", [](int fd) { return fcntl(fd, F_DUPFD, 42); }},
        {"F_DUPFD_CLOEXEC", [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 43); }},
    };
    for (const duplicate_case& c : cases) {
        const int first = open("/dev/dsp", O_WRONLY);
        ASSERT_GE(first, 0) << c.what << ": " << std::strerror(errno);
        const int copy = c.duplicate(first);
        ASSERT_GE(copy, 0) << c.what;
        EXPECT_TRUE(answers_as_device(copy)) << c.what;
        // Moved, as a shell or dd moves it: the first closed, the copy plays.
        EXPECT_EQ(close(first), 0);
        EXPECT_FALSE(device_is_closed()) << c.what << ": the copy still refers to the device";
        const unsigned char frame[FRAME_BYTES] = {1, 2, 3, 4};
        EXPECT_EQ(write(copy, frame, sizeof frame), ssize_t(sizeof frame)) << c.what;
        EXPECT_GT(output_delay(copy), 0) << c.what << ": the copy's bytes went to the device";
        EXPECT_EQ(close(copy), 0);
        EXPECT_TRUE(device_is_closed()) << c.what << ": closed with its last descriptor";
    }

    // A real file placed over the device's descriptor gets its data, and the
    // device, with no descriptor left, is closed.
    temp_directory work("bridge-placed");
    const int device = open("/dev/dsp", O_WRONLY);
    ASSERT_GE(device, 0);
    const int file = open(work.file("placed").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, device), device);
    EXPECT_EQ(write(device, "abc", 3), 3);
    EXPECT_FALSE(answers_as_device(device));
    close(file);
    close(device);
    EXPECT_EQ(read_file(work.file("placed")), "abc");
    EXPECT_TRUE(device_is_closed());

    // close_range over its descriptors closes it.
    const int ranged = open("/dev/dsp", O_WRONLY);
    ASSERT_GE(ranged, 0);
    ASSERT_EQ(dup2(ranged, 44), 44);
    ASSERT_EQ(dup2(ranged, 45), 45);
    EXPECT_EQ(close_range(44, 45, 0), 0);
    EXPECT_FALSE(device_is_closed()) << "one descriptor is left";
    EXPECT_EQ(close_range(unsigned(ranged), unsigned(ranged), 0), 0);
    EXPECT_TRUE(device_is_closed());
}

TEST_F(bridge_device, a_stream_on_the_device_writes_to_the_device) {
    FILE* stream = fopen("/dev/dsp", "w");
    ASSERT_NE(stream, nullptr) << std::strerror(errno);
    const int fd = fileno(stream);
    EXPECT_TRUE(answers_as_device(fd)) << "the stream's descriptor is the device";
    const std::vector<unsigned char> sound(8192, 1);
    EXPECT_EQ(std::fwrite(sound.data(), 1, sound.size(), stream), sound.size());
    EXPECT_EQ(std::fflush(stream), 0);
    EXPECT_GE(output_delay(fd), int(sound.size()) / 2) << "fwrite's bytes went to the device";
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_TRUE(device_is_closed());

    // fdopen on the device's descriptor, as some programs do after open.
    const int device = open("/dev/dsp", O_WRONLY);
    ASSERT_GE(device, 0);
    FILE* opened = fdopen(device, "w");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(std::fwrite(sound.data(), 1, sound.size(), opened), sound.size());
    EXPECT_EQ(std::fflush(opened), 0);
    EXPECT_GE(output_delay(device), int(sound.size()) / 2);
    EXPECT_EQ(std::fclose(opened), 0);
    EXPECT_TRUE(device_is_closed());
}

TEST_F(bridge_device, honours_non_blocking_writes_and_poll) {
    const int fd = open("/dev/dsp", O_WRONLY | O_NONBLOCK);
    fd_ = fd;
    ASSERT_GE(fd, 0) << std::strerror(errno);
    set_up_as_the_show_does();
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    pollfd watch{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&watch, 1, 0), 1) << "empty, it has room";
    EXPECT_NE(watch.revents & POLLOUT, 0);

    // A second of sound does not fit: the write takes what fits and returns.
    const std::vector<unsigned char> second(BYTES_PER_SECOND, 0);
    const ssize_t taken = write(fd, second.data(), second.size());
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, ssize_t(second.size()));
    errno = 0;
    EXPECT_EQ(write(fd, second.data(), second.size()), -1) << "full: nothing more fits";
    EXPECT_EQ(errno, EAGAIN);
    watch.revents = 0;
    EXPECT_EQ(poll(&watch, 1, 0), 0) << "full, it is not writable";
    // It gets room as the sound plays, and poll waits for that.
    watch.revents = 0;
    EXPECT_EQ(poll(&watch, 1, 5000), 1);
    EXPECT_NE(watch.revents & POLLOUT, 0);
    EXPECT_GT(write(fd, second.data(), second.size()), 0);

    // Blocking again once O_NONBLOCK is cleared.
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK), 0);
    const std::vector<unsigned char> tenth(BYTES_PER_SECOND / 10, 0);
    EXPECT_EQ(write(fd, tenth.data(), tenth.size()), ssize_t(tenth.size()));
}

TEST_F(bridge_device, threads_take_turns_writing) {
    ASSERT_GE(open_device(), 0) << std::strerror(errno);
    set_up_as_the_show_does();
    constexpr int WRITERS = 3;
    const std::vector<unsigned char> piece(BYTES_PER_SECOND / 4, 0);
    std::vector<std::future<ssize_t>> writers;
    for (int i = 0; i < WRITERS; ++i)
        writers.push_back(std::async(std::launch::async, [&] { return write(fd_, piece.data(), piece.size()); }));
    for (std::future<ssize_t>& writer : writers) {
        if (writer.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the writers are stuck";
            std::_Exit(1);
        }
        EXPECT_EQ(writer.get(), ssize_t(piece.size()));
    }
}

TEST_F(bridge_device, every_form_of_open_opens_the_device) {
    using open_call = int (*)(const char*, int, ...);
    using open_checked_call = int (*)(const char*, int);
    using openat_call = int (*)(int, const char*, int, ...);
    using openat_checked_call = int (*)(int, const char*, int);
    for (const char* name : {"open", "open64", "__open_2", "__open64_2"}) {
        void* call = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(call, nullptr) << name;
        const int fd = std::string(name).starts_with("__") ? reinterpret_cast<open_checked_call>(call)("/dev/dsp", O_WRONLY)
                                                           : reinterpret_cast<open_call>(call)("/dev/dsp", O_WRONLY);
        EXPECT_TRUE(answers_as_device(fd)) << name;
        close(fd);
    }
    for (const char* name : {"openat", "openat64", "__openat_2", "__openat64_2"}) {
        void* call = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(call, nullptr) << name;
        const int fd = std::string(name).starts_with("__")
                           ? reinterpret_cast<openat_checked_call>(call)(AT_FDCWD, "/dev/dsp", O_WRONLY)
                           : reinterpret_cast<openat_call>(call)(AT_FDCWD, "/dev/dsp", O_WRONLY);
        EXPECT_TRUE(answers_as_device(fd)) << name;
        close(fd);
    }
}

void return_from_alarm(int) {}

TEST_F(bridge_device, a_signal_handler_runs_during_a_blocked_write) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds a signal that comes between two of the
    // write's waits until the next one begins, which it then no longer cuts
    // short: the write may take the whole second.
    GTEST_SKIP() << "the thread sanitizer delays the alarm past the wait it should end";
#endif
    ASSERT_GE(open_device(), 0) << std::strerror(errno);
    set_up_as_the_show_does();
    struct sigaction action {};
    action.sa_handler = return_from_alarm;  // no SA_RESTART: the write returns early
    struct sigaction before {};
    sigaction(SIGALRM, &action, &before);

    // One second of sound cannot go into a buffer of 0.19 s at once: the
    // write blocks until the alarm, 0.3 s in, and returns with what it took.
    std::vector<unsigned char> second(BYTES_PER_SECOND, 0);
    itimerval alarm{};
    alarm.it_value.tv_usec = 300000;
    setitimer(ITIMER_REAL, &alarm, nullptr);
    const auto start = clock_type::now();
    const ssize_t taken = write(fd_, second.data(), second.size());
    const double elapsed = seconds_since(start);
    sigaction(SIGALRM, &before, nullptr);

    // Bounds a busy machine cannot break: the alarm comes no sooner than
    // 0.3 s, the buffer is filled at once, and no more is taken than the
    // real pace lets through in the time the write really lasted.
    constexpr double BUFFER_BYTES = 8 * 4096.0;
    EXPECT_GE(elapsed, 0.29);
    EXPECT_GE(double(taken), BUFFER_BYTES);
    EXPECT_LT(taken, ssize_t(second.size()));
    EXPECT_LE(double(taken), BUFFER_BYTES + (elapsed + 0.02) * BYTES_PER_SECOND);
}

TEST_F(bridge_device, leaves_everything_else_to_the_c_library) {
    temp_directory work("bridge-pass");
    const int file = open(work.file("plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    EXPECT_EQ(write(file, "abc", 3), 3);
    int value = 0;
    errno = 0;
    EXPECT_EQ(ioctl(file, SNDCTL_DSP_SPEED, &value), -1) << "a request on a file reaches the kernel";
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(close(file), 0);
    EXPECT_EQ(read_file(work.file("plain")), "abc");

    FILE* stream = fopen(work.file("plain").c_str(), "a");
    ASSERT_NE(stream, nullptr);
    std::fputs("def", stream);
    std::fclose(stream);
    EXPECT_EQ(read_file(work.file("plain")), "abcdef");

    errno = 0;
    EXPECT_EQ(open("/dev/dsp", O_RDONLY), -1) << "the device only plays";
    EXPECT_EQ(errno, ENODEV);

    FILE* device = fopen("/dev/dsp", "w");
    ASSERT_NE(device, nullptr) << std::strerror(errno);
    errno = 0;
    EXPECT_EQ(open("/dev/dsp", O_WRONLY), -1) << "one program at a time";
    EXPECT_EQ(errno, EBUSY);
    int format = AFMT_S16_LE;
    EXPECT_EQ(ioctl(fileno(device), SNDCTL_DSP_SETFMT, &format), 0) << "the stream's descriptor is the device";
    EXPECT_EQ(std::fclose(device), 0);
    ASSERT_GE(open_device(), 0) << "closed, it opens again";
}

}  // namespace

namespace {

// A server that takes the connection and never says a word.
struct mute_server {
    int listener = -1;
    explicit mute_server(const std::string& path) {
        listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 8) != 0) {
            close(listener);
            listener = -1;
        }
    }
    ~mute_server() {
        if (listener >= 0) close(listener);
    }
    mute_server(const mute_server&) = delete;
    mute_server& operator=(const mute_server&) = delete;
};

}  // namespace

TEST_F(bridge_device, a_server_that_never_answers_never_holds_up_a_write) {
    temp_directory work("bridge-mute");
    const std::string socket_path = work.file("native");
    std::string device_error;
    {
        const mute_server server(socket_path);
        ASSERT_GE(server.listener, 0) << std::strerror(errno);
        const std::string before = std::getenv("PULSE_SERVER");
        setenv("PULSE_SERVER", ("unix:" + socket_path).c_str(), 1);
        const int fd = open_device();
        setenv("PULSE_SERVER", before.c_str(), 1);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        set_up_as_the_show_does();
        // A second of sound goes at the real pace from the clock, not when
        // the client library gives up on the server.
        const std::vector<unsigned char> second(BYTES_PER_SECOND, 0);
        const auto start = clock_type::now();
        EXPECT_EQ(write(fd, second.data(), second.size()), ssize_t(second.size()));
        const double writing = seconds_since(start);
        const double expected = double(BYTES_PER_SECOND - DEFAULT_FRAGMENTS * DEFAULT_FRAGMENT_BYTES) / BYTES_PER_SECOND;
        EXPECT_GT(writing, 0.5 * expected) << "the sound did not keep the real pace";
        EXPECT_LT(writing, 2.0 * expected) << "the write waited for the server";
    }
    // The server has gone; closing plays out and returns.
    EXPECT_EQ(close(fd_), 0);
    fd_ = -1;
}

// A bridge built with a sanitizer needs its runtime in the program it is
// preloaded into, which a shell does not have.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BEERTV_SANITIZED_BRIDGE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BEERTV_SANITIZED_BRIDGE 1
#endif
#endif

// The programs a shell runs with the device on a descriptor play on it: the
// shell opens "/dev/dsp", moves it to standard output and runs cat there.
TEST_F(bridge_device, a_program_run_on_a_descriptor_of_the_device_plays_on_it) {
#ifdef BEERTV_SANITIZED_BRIDGE
    GTEST_SKIP() << "a sanitized bridge cannot be preloaded into the shell";
#endif
    temp_directory work("bridge-exec");
    constexpr double SOUND_SECONDS = 2.0;
    ASSERT_TRUE(write_file(work.file("sound.raw"), std::string(size_t(SOUND_SECONDS * BYTES_PER_SECOND), '\0')));
    child_setup shell;
    shell.argv = {"/bin/sh", "-c", "cat '" + work.file("sound.raw") + "' > /dev/dsp"};
    shell.environment = {std::string("LD_PRELOAD=") + BEERTV_BRIDGE};
    shell.stderr_path = work.file("stderr");
    const auto start = clock_type::now();
    const child_result result = run_to_end(shell, 60s);
    const double took = seconds_since(start);
    ASSERT_TRUE(result.exited && result.status == 0) << read_file(work.file("stderr"));
    // Played out at the real pace, never faster; the two opens' attempts to
    // reach a server take their time on top, so the upper side is loose.
    EXPECT_GE(took, 0.95 * SOUND_SECONDS) << "the sound did not reach the device";
    EXPECT_LE(took, 4 * SOUND_SECONDS + 10);
}

// A list of the device's descriptors that names a descriptor of a real file
// (left over, or forged) does not make that file the device.
TEST_F(bridge_device, a_listed_descriptor_that_is_not_the_device_stays_what_it_is) {
#ifdef BEERTV_SANITIZED_BRIDGE
    GTEST_SKIP() << "a sanitized bridge cannot be preloaded into the shell";
#endif
    temp_directory work("bridge-forged");
    // Set by env, past this process's own bridge, which gives a program it
    // runs the true list; then the shell's own writes (cat would copy a file
    // to a file past write()).
    child_setup shell;
    shell.argv = {"/usr/bin/env", "BEERTV_BRIDGE_DEVICES=1,2," + std::string(4096, '9') + ",1", "/bin/sh", "-c",
                  "echo written"};
    shell.environment = {std::string("LD_PRELOAD=") + BEERTV_BRIDGE};
    shell.stdout_path = work.file("out");
    shell.stderr_path = work.file("stderr");
    const child_result result = run_to_end(shell, 60s);
    ASSERT_TRUE(result.exited && result.status == 0) << read_file(work.file("stderr"));
    EXPECT_EQ(read_file(work.file("out")), "written\n");
    EXPECT_EQ(read_file(work.file("stderr")), "") << "nothing took the device";
}
