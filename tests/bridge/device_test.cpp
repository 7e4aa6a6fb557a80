// The bridge's "/dev/dsp" with no sound server to reach: the requests and
// their answers, the byte stream, the real pace from the clock, play-out on
// close, signals during a blocked write, and calls that are not about the
// device passing through.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/soundcard.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_directory.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int FRAME_BYTES = 4;
constexpr int BYTES_PER_SECOND = 44100 * FRAME_BYTES;
constexpr int DEFAULT_FRAGMENT_BYTES = 4096;
constexpr int DEFAULT_FRAGMENTS = 8;
constexpr char NO_SERVER_MESSAGE[] =
    "beertv: no sound server answers; playing silently at the real pace (use -d to record the sound)\n";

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

TEST_F(bridge_device, refuses_every_other_request_as_a_real_device_does) {
    ASSERT_GE(open_device(), 0) << std::strerror(errno);
    const unsigned long refused[] = {SNDCTL_DSP_RESET,   SNDCTL_DSP_SYNC,     SNDCTL_DSP_CHANNELS,
                                     SNDCTL_DSP_GETODELAY, SNDCTL_DSP_GETBLKSIZE, SNDCTL_DSP_GETISPACE,
                                     TCGETS,             0};
    for (unsigned long request : refused) {
        int value = 2;
        errno = 0;
        EXPECT_EQ(ioctl(fd_, request, &value), -1) << std::hex << request;
        EXPECT_EQ(errno, EINVAL) << std::hex << request;
    }
    // The five with no argument to answer into.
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
    const double expected = double(TOTAL_BYTES - BUFFER_BYTES) / BYTES_PER_SECOND;
    EXPECT_NEAR(writing, expected, 0.01 * expected);

    const auto closing = clock_type::now();
    EXPECT_EQ(close(fd_), 0);
    fd_ = -1;
    const double play_out = seconds_since(closing);
    EXPECT_NEAR(play_out, double(BUFFER_BYTES) / BYTES_PER_SECOND, 0.03) << "what was buffered plays out";
}

void return_from_alarm(int) {}

TEST_F(bridge_device, a_signal_handler_runs_during_a_blocked_write) {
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

    EXPECT_NEAR(elapsed, 0.3, 0.05);
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, ssize_t(second.size()));
    EXPECT_NEAR(double(taken) / BYTES_PER_SECOND, 0.3 + 8 * 4096.0 / BYTES_PER_SECOND, 0.05);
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
