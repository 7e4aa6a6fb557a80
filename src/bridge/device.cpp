#include "bridge/device.h"

#include <fcntl.h>
#include <linux/soundcard.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "bridge/device_state.h"
#include "bridge/libc_next.h"
#include "bridge/player.h"

namespace {

// How long the open waits for the server to answer before the show plays
// silently instead.
constexpr int CONNECT_WAIT_MILLISECONDS = 5000;
// Play-out on close waits for what is buffered and this much more; a server
// that has stopped answering must not hold up the exit.
constexpr int64_t PLAY_OUT_SPARE_MILLISECONDS = 2000;
constexpr char NO_SERVER_MESSAGE[] =
    "beertv: no sound server answers; playing silently at the real pace (use -d to record the sound)\n";

std::atomic<int> device_fd{-1};
device_state device;
bool told_no_server = false;
// A player that did not finish its play-out in time still uses the device's
// state; the device cannot be opened again in this process.
bool player_stuck = false;

void close_events() {
    for (int* fd : {&device.writer_event, &device.player_event, &device.finished_event, &device.connected_event}) {
        if (*fd >= 0) next_close(*fd);
        *fd = -1;
    }
}

bool make_events() {
    for (int* fd : {&device.writer_event, &device.player_event, &device.finished_event, &device.connected_event}) {
        *fd = eventfd(0, EFD_CLOEXEC);
        if (*fd < 0) return false;
    }
    return true;
}

void reset_device() {
    device.config = device_config{};
    device.written_to = false;
    device.ring_capacity = 0;
    device.put.store(0);
    device.taken.store(0);
    device.writer_waiting.store(false);
    device.player_waiting.store(false);
    device.closing.store(false);
    device.link.store(link_state::connecting);
    device.played_out_at.store(0);
}

// Waits for one event, at most the timeout; false when it did not come.
bool wait_for(int event, int milliseconds) {
    pollfd watch{event, POLLIN, 0};
    const int64_t deadline = monotonic_nanoseconds() + int64_t(milliseconds) * 1000000;
    for (;;) {
        const int64_t left = (deadline - monotonic_nanoseconds()) / 1000000;
        const int ready = poll(&watch, 1, int(std::max<int64_t>(left, 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

void say_no_server() {
    if (told_no_server) return;
    told_no_server = true;
    [[maybe_unused]] ssize_t written = next_write(STDERR_FILENO, NO_SERVER_MESSAGE, sizeof NO_SERVER_MESSAGE - 1);
}

int clamped(int value, int low, int high) { return std::min(std::max(value, low), high); }

uint64_t bytes_downstream() {
    const device_config& config = device.config;
    const int64_t left = device.played_out_at.load() - monotonic_nanoseconds();
    if (left <= 0) return 0;
    const uint64_t bytes = uint64_t(left) * uint64_t(bytes_per_second(config)) / 1000000000u;
    return std::min<uint64_t>(bytes, uint64_t(stream_fragments(config)) * fragment_bytes(config));
}

// The free space as OSS reports it: the granted fragments less what waits in
// the ring and in the server's buffer.
void report_space(audio_buf_info* info) {
    const device_config& config = device.config;
    const int64_t total = int64_t(config.fragment_count) * fragment_bytes(config);
    const int64_t used = int64_t(device.put.load() - device.taken.load()) + int64_t(bytes_downstream());
    const int64_t free_bytes = std::max<int64_t>(total - used, 0);
    info->fragments = int(free_bytes / fragment_bytes(config));
    info->fragstotal = config.fragment_count;
    info->fragsize = fragment_bytes(config);
    info->bytes = int(free_bytes);
}

// Waits, as the writer, until the player has taken bytes out of the ring.
// False when a signal handler returned meanwhile.
bool wait_for_room(uint64_t put) {
    device.writer_waiting.store(true);
    if (put - device.taken.load() < device.ring_capacity) {
        device.writer_waiting.store(false);
        return true;
    }
    eventfd_t count = 0;
    const bool woken = eventfd_read(device.writer_event, &count) == 0 || errno != EINTR;
    device.writer_waiting.store(false);
    return woken;
}

void wake_player() {
    if (device.player_waiting.exchange(false)) eventfd_write(device.player_event, 1);
}

void finish_device() {
    const int64_t buffered_ms = int64_t(device.put.load() - device.taken.load()) * 1000 /
                                    bytes_per_second(device.config) +
                                int64_t(bytes_downstream()) * 1000 / bytes_per_second(device.config);
    device.closing.store(true);
    eventfd_write(device.player_event, 1);
    if (wait_for(device.finished_event, int(buffered_ms + PLAY_OUT_SPARE_MILLISECONDS))) {
        pthread_join(device.player_thread, nullptr);
        close_events();
    } else {
        // The player is stuck in the server's hands; it keeps its events.
        pthread_detach(device.player_thread);
        player_stuck = true;
        device.writer_event = device.player_event = device.finished_event = device.connected_event = -1;
    }
}

// A child of fork has no player thread: the device stays its parent's.
void forget_device_in_child() { device_fd.store(-1); }

// A normal exit plays out what the program wrote last.
__attribute__((destructor)) void finish_at_exit() {
    if (device_fd.load() >= 0) device_close();
}

__attribute__((constructor)) void watch_forks() { pthread_atfork(nullptr, nullptr, forget_device_in_child); }

}  // namespace

bool is_device(int fd) { return fd >= 0 && fd == device_fd.load(std::memory_order_relaxed); }

int device_open(int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = ENODEV;
        return -1;
    }
    if (device_fd.load() >= 0 || player_stuck) {
        errno = EBUSY;
        return -1;
    }
    const int fd = next_open("/dev/null", (flags & O_ACCMODE) | (flags & O_CLOEXEC), 0);
    if (fd < 0) return -1;
    reset_device();
    int error = make_events() ? start_player(&device) : errno;
    if (error != 0) {
        close_events();
        next_close(fd);
        errno = error;
        return -1;
    }
    if (!wait_for(device.connected_event, CONNECT_WAIT_MILLISECONDS)) {
        link_state expected = link_state::connecting;
        device.link.compare_exchange_strong(expected, link_state::silent);
    }
    if (device.link.load() != link_state::server) say_no_server();
    device_fd.store(fd);
    return fd;
}

ssize_t device_write(const void* data, size_t count) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!device.written_to) {
        device.written_to = true;
        device.ring_capacity = uint32_t(in_process_fragments(device.config) * fragment_bytes(device.config));
    }
    const uint32_t capacity = device.ring_capacity;
    const uint64_t fragment = uint64_t(fragment_bytes(device.config));
    size_t done = 0;
    while (done < count) {
        const uint64_t put = device.put.load(std::memory_order_relaxed);
        const uint64_t room = capacity - (put - device.taken.load());
        if (room == 0) {
            if (wait_for_room(put)) continue;
            if (done > 0) return ssize_t(done);
            errno = EINTR;
            return -1;
        }
        const uint32_t at = uint32_t(put % capacity);
        const size_t chunk = std::min<size_t>({size_t(room), count - done, size_t(capacity - at)});
        std::memcpy(device.ring + at, bytes + done, chunk);
        device.put.store(put + chunk);
        done += chunk;
        if (device.player_waiting.load() && put + chunk - device.taken.load() >= fragment) wake_player();
    }
    return ssize_t(done);
}

int device_ioctl(unsigned long request, void* argument) {
    int* value = static_cast<int*>(argument);
    switch (request) {
        case SNDCTL_DSP_SETFMT:
        case SNDCTL_DSP_SPEED:
        case SNDCTL_DSP_STEREO:
        case SNDCTL_DSP_GETOSPACE:
        case SNDCTL_DSP_SETFRAGMENT:
            if (argument == nullptr) {
                errno = EFAULT;
                return -1;
            }
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    device_config& config = device.config;
    // Once sound has been written, the device keeps its settings and answers
    // with them, as a running device does.
    switch (request) {
        case SNDCTL_DSP_SETFMT:
            *value = AFMT_S16_LE;
            return 0;
        case SNDCTL_DSP_STEREO:
            *value = 1;
            return 0;
        case SNDCTL_DSP_SPEED:
            if (!device.written_to) config.rate = clamped(*value, MIN_RATE, MAX_RATE);
            *value = config.rate;
            return 0;
        case SNDCTL_DSP_SETFRAGMENT:
            // High half: the most fragments wanted (0x7fff: no limit); low
            // half: the fragment size's base-2 logarithm.
            if (!device.written_to) {
                config.fragment_count = clamped(int(unsigned(*value) >> 16), MIN_FRAGMENTS, MAX_FRAGMENTS);
                config.fragment_shift = clamped(*value & 0xFFFF, MIN_FRAGMENT_SHIFT, MAX_FRAGMENT_SHIFT);
            }
            *value = (config.fragment_count << 16) | config.fragment_shift;
            return 0;
        default:
            report_space(static_cast<audio_buf_info*>(argument));
            return 0;
    }
}

void device_finish() {
    finish_device();
    device_fd.store(-1);
}

int device_close() {
    const int fd = device_fd.load();
    device_finish();
    return next_close(fd);
}
