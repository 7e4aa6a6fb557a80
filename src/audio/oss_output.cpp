#include <fcntl.h>
#include <linux/soundcard.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_output.h"
#include "common/setup_failure.h"
#include "common/time_grid.h"

namespace {

constexpr char DEVICE_NAME[] = "/dev/dsp";
constexpr int FRAGMENTS_ASKED = 8;
constexpr int BIG_FRAGMENT_BYTES = 32768;
// Used when the device does not report its fragment size: 4096 bytes, 1024
// frames, so eight fragments hold about 0.19 s of sound.
constexpr int UNREPORTED_FRAGMENT_SHIFT = 12;
// The fragment sizes asked for: from 16 bytes, the smallest OSS takes, to
// 64 KiB.
constexpr int SMALLEST_ASKED_FRAGMENT_SHIFT = 4;
constexpr int LARGEST_ASKED_FRAGMENT_SHIFT = 16;

int device_fd = -1;

// The frames written last, so that what a pause drops from the device can be
// written again: at least the most the device is asked to hold, eight
// fragments of the largest size asked for.
constexpr uint32_t HELD_FRAMES = uint32_t(FRAGMENTS_ASKED << LARGEST_ASKED_FRAGMENT_SHIFT) / SAMPLE_FRAME_BYTES;
static_assert((HELD_FRAMES & (HELD_FRAMES - 1)) == 0, "the ring's index wraps by masking");
unsigned char last_frames[HELD_FRAMES][SAMPLE_FRAME_BYTES];
uint64_t frames_written = 0;
uint32_t frames_dropped = 0;

[[noreturn]] void fail_with(const char* format) {
    std::printf(format, DEVICE_NAME);
    std::exit(SETUP_FAILURE_STATUS);
}

// The request's low half is a base-2 logarithm: the largest power of two not
// above the size the device reported, so the fragments never grow.
int fragment_shift_for(int fragment_bytes) {
    const int shift = std::bit_width(unsigned(fragment_bytes)) - 1;
    return std::clamp(shift, SMALLEST_ASKED_FRAGMENT_SHIFT, LARGEST_ASKED_FRAGMENT_SHIFT);
}

void open_device() {
    // open(2) without O_CREAT: a missing device must never become a file in /dev.
    const int fd = open(DEVICE_NAME, O_WRONLY);
    if (fd == -1) {
        std::perror(DEVICE_NAME);
        std::exit(SETUP_FAILURE_STATUS);
    }
    device_fd = fd;

    int format = AFMT_S16_LE;
    int rate = SAMPLE_RATE;
    int stereo = 1;
    if (ioctl(fd, SNDCTL_DSP_SETFMT, &format) == -1 || ioctl(fd, SNDCTL_DSP_SPEED, &rate) == -1 ||
        ioctl(fd, SNDCTL_DSP_STEREO, &stereo) == -1)
        fail_with("couldn't set proper mode for %s\n");
    // The rate the device chose is accepted whatever it is.
    if (format != AFMT_S16_LE || stereo != 1) fail_with("couldn't get proper playback for %s\n");

    audio_buf_info space{};
    int fragment_shift = UNREPORTED_FRAGMENT_SHIFT;
    if (ioctl(fd, SNDCTL_DSP_GETOSPACE, &space) != -1) {
        if (space.fragsize >= BIG_FRAGMENT_BYTES)
            std::printf("you have a big fragment size, audio might be delayed\n");
        if (space.fragsize > 0) fragment_shift = fragment_shift_for(space.fragsize);
    }
    int fragments = (FRAGMENTS_ASKED << 16) | fragment_shift;
    if (ioctl(fd, SNDCTL_DSP_SETFRAGMENT, &fragments) == -1) {
        std::printf("can't set fragments\n");
        std::exit(SETUP_FAILURE_STATUS);
    }
}

void write_device_frame(const unsigned char frame[SAMPLE_FRAME_BYTES]) {
    std::memcpy(last_frames[frames_written++ & (HELD_FRAMES - 1)], frame, SAMPLE_FRAME_BYTES);
    [[maybe_unused]] ssize_t written = write(device_fd, frame, SAMPLE_FRAME_BYTES);
}

// What the device holds unplayed is what it has not played yet of what was
// written: dropped with RESET, and counted, to be written again on resume.
int output_delay() {
    int delay_bytes = 0;
    if (ioctl(device_fd, SNDCTL_DSP_GETODELAY, &delay_bytes) == -1 || delay_bytes < 0) return 0;
    return delay_bytes;
}

// A device that cannot take back all it holds (a sound server's sink has
// some of it already) still reports that part after the reset: it plays.
uint32_t pause_device() {
    const int held = output_delay();
    ioctl(device_fd, SNDCTL_DSP_RESET, nullptr);
    const int playing_on = output_delay();
    uint64_t dropped = uint64_t(held > playing_on ? held - playing_on : 0) / SAMPLE_FRAME_BYTES;
    dropped = std::min<uint64_t>({dropped, frames_written, HELD_FRAMES});
    frames_dropped = uint32_t(dropped);
    return frames_dropped;
}

void resume_device() {
    const uint64_t first = frames_written - frames_dropped;
    frames_dropped = 0;
    for (uint64_t n = first; n < frames_written; ++n) {
        const unsigned char* frame = last_frames[n & (HELD_FRAMES - 1)];
        while (write(device_fd, frame, SAMPLE_FRAME_BYTES) < 0 && errno == EINTR) {
        }
    }
}

// Frames go to the device as they are made; the device's own fragments are
// the only buffer.
void flush_device() {}

// Nothing to patch: the device plays out what it holds when exit closes it.
bool finish_device() { return true; }

}  // namespace

const audio_output device_output = {
    .open = open_device,
    .start = nullptr,
    .write_frame = write_device_frame,
    .flush = flush_device,
    .finish = finish_device,
    .pause = pause_device,
    .resume = resume_device};
