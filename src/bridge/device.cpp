#include "bridge/device.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "bridge/device_state.h"
#include "bridge/libc_next.h"
#include "bridge/oss_requests.h"
#include "bridge/player.h"

namespace {

// How long the open waits for the server to answer before the device goes
// on unheard instead.
constexpr int CONNECT_WAIT_MILLISECONDS = 5000;
// Play-out on close waits for what is buffered and this much more; a server
// that has stopped answering must not hold up the exit.
constexpr int64_t PLAY_OUT_SPARE_MILLISECONDS = 2000;
// One that is stalled already gets only a moment.
constexpr int64_t STALLED_PLAY_OUT_MILLISECONDS = 250;
// A full buffer gets room again within one fragment's time, give or take
// the server's own rhythm (servers take two or three fragments at a time);
// a server that takes this much longer has stalled, and the device then
// keeps the real pace from the clock. Short, so that a program that reads
// its keyboard between writes hears a key a moment after a stall begins.
constexpr int64_t STALL_GRACE_NANOSECONDS = 200'000'000;
// Until the server has started playing (it fills its buffer first, and may
// take most of a second to start), only a long wait is a stall.
constexpr int64_t STARTING_GRACE_NANOSECONDS = 2'000'000'000;
constexpr int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;
// The most descriptors that may refer to the device at once.
constexpr int MAX_DEVICE_DESCRIPTORS = 16;

// Each within 80 columns, in words that fit whatever program has the device.
constexpr char NO_SERVER_MESSAGE[] = "/dev/dsp: no sound server answers; the sound goes on unheard at the real pace\n";
constexpr char NO_ANSWER_MESSAGE[] = "/dev/dsp: the sound server does not answer; the sound goes on unheard for now\n";
constexpr char NO_SINK_MESSAGE[] = "/dev/dsp: the sound server has no such sink; the sound goes on unheard\n";
constexpr char REFUSED_MESSAGE[] = "/dev/dsp: the sound server refused the stream; the sound goes on unheard\n";
constexpr char STALL_MESSAGE[] = "/dev/dsp: the sound server stopped answering; the sound goes on unheard\n";
constexpr char LOST_MESSAGE[] = "/dev/dsp: the sound server went away; the sound goes on unheard\n";

// "NAME=" and a comma-separated list of every descriptor of the device, each
// of at most this many digits.
constexpr size_t NAME_LENGTH = sizeof DEVICE_LIST_VARIABLE - 1;
constexpr int MAX_LISTED_DIGITS = 10;
constexpr size_t LIST_ENTRY_BYTES = NAME_LENGTH + 1 + MAX_DEVICE_DESCRIPTORS * (MAX_LISTED_DIGITS + 1) + 1;
static_assert(LIST_ENTRY_BYTES <= DEVICE_LIST_ENTRY_BYTES);

// Slot i holds a descriptor of the device plus one; 0 is a free slot.
std::atomic<int> device_fds[MAX_DEVICE_DESCRIPTORS];
std::atomic<int> device_fd_count{0};
device_state device;
bool told_unheard = false;
bool told_stall = false;
// The stream the stall was told for, and the last lost one told: one line
// for each server that went, however it went.
uint32_t stall_told_for_stream = 0;
uint32_t told_lost_stream = 0;
// A player that did not finish its play-out in time still uses the device's
// state; the device cannot be opened again in this process.
bool player_stuck = false;

// One thread at a time writes, configures or closes the device. Recursive:
// a signal handler that ends the program during a blocked write plays out
// from the same thread.
pthread_mutex_t device_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct locked {
    locked() { pthread_mutex_lock(&device_lock); }
    ~locked() { pthread_mutex_unlock(&device_lock); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;
};

// The device's descriptors as the environment lists them for a program
// this one runs without going through execve (execvp, posix_spawn and the
// like pass `environ` on): the entry sits in `environ` itself while the
// device has descriptors, and is rewritten in place when they change.
char list_entry[LIST_ENTRY_BYTES];
pthread_mutex_t list_lock = PTHREAD_MUTEX_INITIALIZER;

// Writer's side of a stall: the sound goes at the clock's pace, unheard,
// until the player takes bytes again.
std::atomic<bool> stalled{false};
uint64_t taken_at_stall = 0;
int64_t paced_until = 0;
std::atomic<bool> nonblocking{false};

int* const all_events[] = {&device.writer_event, &device.player_event, &device.finished_event,
                           &device.connected_event, &device.room_event};

void close_events() {
    for (int* fd : all_events) {
        if (*fd >= 0) next_close(*fd);
        *fd = -1;
    }
}

bool make_events() {
    for (int* fd : all_events) {
        *fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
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
    device.hand_on_to.store(0);
    device.drop_to.store(0);
    device.writer_waiting.store(false);
    device.player_waiting.store(false);
    device.poller_waiting.store(false);
    device.closing.store(false);
    device.link.store(link_state::connecting);
    device.failure.store(link_failure::none);
    device.played_out_at.store(0);
    device.heard_at.store(0);
    stalled.store(false);
}

void drain(int event) {
    eventfd_t count = 0;
    eventfd_read(event, &count);
}

// Waits for one event until the deadline (CLOCK_MONOTONIC); 1 when it came,
// 0 at the deadline, -1 when a signal handler returned meanwhile.
int wait_until(int event, int64_t deadline) {
    pollfd watch{event, POLLIN, 0};
    const int64_t left = std::max<int64_t>(deadline - monotonic_nanoseconds(), 0);
    const int ready = poll(&watch, 1, int((left + NANOSECONDS_PER_MILLISECOND - 1) / NANOSECONDS_PER_MILLISECOND));
    if (ready > 0) {
        drain(event);
        return 1;
    }
    return ready == 0 ? 0 : -1;
}

// The same, through signals, for the set-up's own waits.
bool wait_for(int event, int milliseconds) {
    const int64_t deadline = monotonic_nanoseconds() + int64_t(milliseconds) * NANOSECONDS_PER_MILLISECOND;
    for (;;) {
        const int got = wait_until(event, deadline);
        if (got >= 0) return got == 1;
    }
}

void say(const char* message, size_t length) {
    [[maybe_unused]] ssize_t written = next_write(STDERR_FILENO, message, length);
}

void say_unheard() {
    if (told_unheard) return;
    told_unheard = true;
    switch (device.failure.load()) {
        case link_failure::no_such_sink: say(NO_SINK_MESSAGE, sizeof NO_SINK_MESSAGE - 1); break;
        case link_failure::refused: say(REFUSED_MESSAGE, sizeof REFUSED_MESSAGE - 1); break;
        case link_failure::no_answer: say(NO_ANSWER_MESSAGE, sizeof NO_ANSWER_MESSAGE - 1); break;
        default: say(NO_SERVER_MESSAGE, sizeof NO_SERVER_MESSAGE - 1); break;
    }
}

int clamped(int value, int low, int high) { return std::min(std::max(value, low), high); }

int64_t play_nanoseconds(uint64_t bytes) {
    return int64_t(bytes * 1'000'000'000u / uint64_t(bytes_per_second(device.config)));
}

int64_t buffer_nanoseconds() {
    const device_config& config = device.config;
    return play_nanoseconds(uint64_t(config.fragment_count) * uint64_t(fragment_bytes(config)));
}

uint64_t bytes_downstream() {
    const device_config& config = device.config;
    const int64_t heard_at = device.heard_at.load();
    const int64_t until = heard_at != 0 && device.link.load() == link_state::server ? heard_at : device.played_out_at.load();
    const int64_t left = until - monotonic_nanoseconds();
    if (left <= 0) return 0;
    const uint64_t bytes = uint64_t(left) * uint64_t(bytes_per_second(config)) / 1000000000u;
    return std::min<uint64_t>(bytes, uint64_t(stream_fragments(config)) * fragment_bytes(config));
}

uint64_t ring_level() {
    if (device.ring_capacity != 0) return device.ring_capacity;
    return uint64_t(in_process_fragments(device.config) * fragment_bytes(device.config));
}

// A write would take at least a byte without waiting.
bool has_room() { return stalled.load() || device.put.load() - device.taken.load() < ring_level(); }

// Bytes written and not yet heard: what waits in the ring and in the
// server's buffer.
uint64_t bytes_waiting() { return device.put.load() - device.taken.load() + bytes_downstream(); }

// The free space as OSS reports it: the granted fragments less what waits.
void report_space(oss_buffer_info* info) {
    const device_config& config = device.config;
    const int64_t total = int64_t(config.fragment_count) * fragment_bytes(config);
    const int64_t free_bytes = std::max<int64_t>(total - int64_t(bytes_waiting()), 0);
    info->fragments = int(free_bytes / fragment_bytes(config));
    info->fragstotal = config.fragment_count;
    info->fragsize = fragment_bytes(config);
    info->bytes = int(free_bytes);
}

void wake_player() {
    device.player_waiting.store(false);
    eventfd_write(device.player_event, 1);
}

// Waits, as the writer, until the player has taken bytes up to `until`, or
// the deadline. 1 when it did, 0 at the deadline, -1 on a signal.
int wait_for_count(const std::atomic<uint64_t>& count, uint64_t until, int64_t deadline) {
    for (;;) {
        device.writer_waiting.store(true);
        if (count.load() >= until) {
            device.writer_waiting.store(false);
            return 1;
        }
        const int got = wait_until(device.writer_event, deadline);
        device.writer_waiting.store(false);
        // A signal handler that returned ends the wait whatever came with it.
        if (got < 0) return -1;
        if (got == 0) return count.load() >= until ? 1 : 0;
    }
}

int wait_for_taken(uint64_t until, int64_t deadline) { return wait_for_count(device.taken, until, deadline); }

// A server that has started plays steadily; one that has not, or a player
// that is still trying to reach it, has no rhythm to go by.
int64_t stall_grace() {
    const device_config& config = device.config;
    const uint64_t started = uint64_t(config.fragment_count + 1) * uint64_t(fragment_bytes(config));
    if (device.link.load() == link_state::server && device.taken.load() < started) return STARTING_GRACE_NANOSECONDS;
    return STALL_GRACE_NANOSECONDS;
}

void enter_stall() {
    stalled.store(true);
    taken_at_stall = device.taken.load();
    paced_until = monotonic_nanoseconds() + buffer_nanoseconds();
    if (device.link.load() == link_state::server && !told_stall) {
        told_stall = true;
        stall_told_for_stream = device.streams_made.load();
        say(STALL_MESSAGE, sizeof STALL_MESSAGE - 1);
    }
}

// Said from the program's side, at its next write after the player lost
// the server; nothing more when its stall has been told already.
void tell_lost_server() {
    const uint32_t lost = device.stream_lost.load();
    if (lost == told_lost_stream) return;
    told_lost_stream = lost;
    if (lost != stall_told_for_stream) say(LOST_MESSAGE, sizeof LOST_MESSAGE - 1);
}

// What pace_stalled did besides taking bytes.
constexpr ssize_t STALL_OVER = 0;
constexpr ssize_t STALL_INTERRUPTED = -1;
constexpr ssize_t STALL_WOULD_BLOCK = -2;

// While the server is stalled the bytes go unheard at the clock's pace,
// like a device that plays them: as many as its buffer would have room for
// now, and at least a fragment's worth at a time, so that a program that
// writes a frame at a time sleeps about as often as a device would wake it.
// Returns the bytes taken, or what stopped it.
ssize_t pace_stalled(size_t count) {
    const int64_t fragment_time = play_nanoseconds(uint64_t(fragment_bytes(device.config)));
    for (;;) {
        if (device.taken.load() != taken_at_stall) {
            // The player goes on from where the clock has got to: what went
            // unheard is not played again at once, faster than the real pace.
            int64_t played_out = device.played_out_at.load();
            while (played_out < paced_until && !device.played_out_at.compare_exchange_weak(played_out, paced_until)) {
            }
            stalled.store(false);
            return STALL_OVER;
        }
        const int64_t now = monotonic_nanoseconds();
        const int64_t from = std::max(paced_until, now);
        const int64_t room = now + buffer_nanoseconds() - from;
        const uint64_t fits = uint64_t(std::max<int64_t>(room, 0)) * uint64_t(bytes_per_second(device.config)) /
                              1'000'000'000u / DEVICE_FRAME_BYTES * DEVICE_FRAME_BYTES;
        if (fits >= count || room >= fragment_time) {
            const size_t taken = size_t(std::min<uint64_t>(fits, count));
            if (taken > 0) {
                paced_until = from + play_nanoseconds(taken);
                return ssize_t(taken);
            }
        }
        if (nonblocking.load()) return STALL_WOULD_BLOCK;
        if (wait_for_taken(taken_at_stall + 1, from + fragment_time - buffer_nanoseconds()) < 0)
            return STALL_INTERRUPTED;
    }
}

void finish_device() {
    const int64_t buffered_ms = play_nanoseconds(bytes_waiting()) / NANOSECONDS_PER_MILLISECOND;
    const int64_t wait_ms = stalled.load() && device.taken.load() == taken_at_stall
                                ? STALLED_PLAY_OUT_MILLISECONDS
                                : buffered_ms + PLAY_OUT_SPARE_MILLISECONDS;
    device.closing.store(true);
    eventfd_write(device.player_event, 1);
    if (wait_for(device.finished_event, int(wait_ms))) {
        pthread_join(device.player_thread, nullptr);
        close_events();
    } else {
        // The player is stuck in the server's hands; it keeps its events.
        pthread_detach(device.player_thread);
        player_stuck = true;
        for (int* fd : all_events) *fd = -1;
    }
}

// Writes "NAME=" and the device's descriptors into `out`; those that close on
// exec only when `with_close_on_exec`. Returns how many were listed.
int list_descriptors(char* out, bool with_close_on_exec) {
    std::memcpy(out, DEVICE_LIST_VARIABLE, NAME_LENGTH);
    char* at = out + NAME_LENGTH;
    *at++ = '=';
    int listed = 0;
    for (const std::atomic<int>& slot : device_fds) {
        const int fd = slot.load() - 1;
        if (fd < 0) continue;
        if (!with_close_on_exec) {
            const int flags = next_fcntl(fd, F_GETFD, nullptr);
            if (flags < 0 || (flags & FD_CLOEXEC) != 0) continue;
        }
        if (listed > 0) *at++ = ',';
        char digits[MAX_LISTED_DIGITS];
        int count = 0;
        for (unsigned value = unsigned(fd); count == 0 || value != 0; value /= 10)
            digits[count++] = char('0' + value % 10);
        while (count > 0) *at++ = digits[--count];
        ++listed;
    }
    *at = '\0';
    return listed;
}

bool list_is_in_environment() {
    const char* value = getenv(DEVICE_LIST_VARIABLE);
    return value == list_entry + NAME_LENGTH + 1;
}

// The environment's list follows the device's descriptors. Its own lock, not
// the device's: a dup must not wait for a blocked write.
void publish_descriptors() {
    pthread_mutex_lock(&list_lock);
    char fresh[LIST_ENTRY_BYTES];
    const int listed = list_descriptors(fresh, true);
    const bool present = list_is_in_environment();
    if (listed == 0) {
        if (present) unsetenv(DEVICE_LIST_VARIABLE);
    } else {
        std::memcpy(list_entry, fresh, sizeof fresh);
        if (!present) putenv(list_entry);
    }
    pthread_mutex_unlock(&list_lock);
}

bool remove_descriptor(int fd) {
    for (std::atomic<int>& slot : device_fds) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0)) {
            device_fd_count.fetch_sub(1);
            return true;
        }
    }
    return false;
}

// A child of fork has no player thread: the device stays its parent's.
// Nor does a program it runs inherit the device: the list is emptied in
// place, without the environment's lock, which another thread of the parent
// may have held at the fork.
void forget_device_in_child() {
    for (std::atomic<int>& slot : device_fds) slot.store(0);
    device_fd_count.store(0);
    pthread_mutex_t fresh = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    device_lock = fresh;
    pthread_mutex_t fresh_list = PTHREAD_MUTEX_INITIALIZER;
    list_lock = fresh_list;
    list_entry[NAME_LENGTH + 1] = '\0';
}

// A normal exit plays out what the program wrote last.
__attribute__((destructor)) void finish_at_exit() {
    const locked hold;
    if (device_fd_count.load() > 0) {
        finish_device();
        for (std::atomic<int>& slot : device_fds) slot.store(0);
        device_fd_count.store(0);
    }
}

__attribute__((constructor)) void watch_forks() { pthread_atfork(nullptr, nullptr, forget_device_in_child); }

// SYNC: what was written plays out before the request returns.
int sync_device() {
    if (!device.written_to) return 0;
    const uint64_t target = device.put.load();
    device.hand_on_to.store(target);
    wake_player();
    // As long as the player goes on taking bytes; a stalled server ends the
    // wait, as it would end a blocked write.
    const int64_t fragment_time = play_nanoseconds(uint64_t(fragment_bytes(device.config)));
    for (uint64_t taken = device.taken.load(); taken < target;) {
        const int got = wait_for_taken(target, monotonic_nanoseconds() + fragment_time + stall_grace());
        if (got < 0) {
            errno = EINTR;
            return -1;
        }
        const uint64_t now_taken = device.taken.load();
        if (got == 0 && now_taken == taken) break;
        taken = now_taken;
    }
    const int64_t played_out = std::min(device.played_out_at.load(), monotonic_nanoseconds() + buffer_nanoseconds());
    pollfd none{-1, 0, 0};
    for (;;) {
        const int64_t left = played_out - monotonic_nanoseconds();
        if (left <= 0) return 0;
        if (poll(&none, 1, int((left + NANOSECONDS_PER_MILLISECOND - 1) / NANOSECONDS_PER_MILLISECOND)) < 0) {
            errno = EINTR;
            return -1;
        }
    }
}

// RESET: what waits is dropped, unplayed.
int reset_playback() {
    if (!device.written_to) return 0;
    device.drop_to.store(device.put.load());
    const uint64_t asked = device.resets_asked.fetch_add(1) + 1;
    wake_player();
    wait_for_count(device.resets_done, asked, monotonic_nanoseconds() + stall_grace());
    return 0;
}

// The device, fresh as on open, on a descriptor of /dev/null: 0, or the
// error that kept the player from starting.
int start_device(int fd, int flags) {
    reset_device();
    nonblocking.store((flags & O_NONBLOCK) != 0);
    const int error = make_events() ? start_player(&device) : errno;
    if (error != 0) {
        close_events();
        return error;
    }
    if (!wait_for(device.connected_event, CONNECT_WAIT_MILLISECONDS)) {
        link_state expected = link_state::connecting;
        if (device.link.compare_exchange_strong(expected, link_state::silent))
            device.failure.store(link_failure::no_answer);
    }
    if (device.link.load() != link_state::server) say_unheard();
    device_fds[0].store(fd + 1);
    device_fd_count.store(1);
    publish_descriptors();
    return 0;
}

// A descriptor the program that ran this one listed as the device: it is
// taken only when it is open for writing on /dev/null, as the device's are,
// so that a stale or forged list never makes a real file the device.
bool is_inherited_device(int fd, const struct stat& null_device) {
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || status.st_rdev != null_device.st_rdev) return false;
    const int flags = next_fcntl(fd, F_GETFL, nullptr);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// A program run with the device on a descriptor (a shell's `cat sound >
// /dev/dsp` opens it, moves it to standard output, then runs cat) goes on
// playing on it. The list is read at most MAX_DEVICE_DESCRIPTORS entries
// far, each of a few digits; whatever does not fit ends it. The variable is
// then taken out of the environment, which lists the device's descriptors
// afresh.
__attribute__((constructor)) void take_inherited_devices() {
    const char* value = getenv(DEVICE_LIST_VARIABLE);
    if (value == nullptr) return;
    int listed[MAX_DEVICE_DESCRIPTORS];
    int count = 0;
    for (const char* at = value; *at != '\0' && count < MAX_DEVICE_DESCRIPTORS;) {
        int fd = 0;
        int digits = 0;
        while (*at >= '0' && *at <= '9' && digits < MAX_LISTED_DIGITS - 1) {
            fd = fd * 10 + (*at++ - '0');
            ++digits;
        }
        if (digits == 0 || (*at != ',' && *at != '\0')) break;
        listed[count++] = fd;
        if (*at == ',') ++at;
    }
    unsetenv(DEVICE_LIST_VARIABLE);
    struct stat null_device{};
    if (stat("/dev/null", &null_device) != 0 || !S_ISCHR(null_device.st_mode)) return;
    const locked hold;
    for (int i = 0; i < count; ++i) {
        const int fd = listed[i];
        if (is_device(fd) || !is_inherited_device(fd, null_device)) continue;
        if (device_fd_count.load() > 0) device_adopt(fd);
        else if (start_device(fd, next_fcntl(fd, F_GETFL, nullptr)) != 0) return;
    }
}

}  // namespace

bool is_device(int fd) {
    if (fd < 0 || device_fd_count.load(std::memory_order_relaxed) == 0) return false;
    for (const std::atomic<int>& slot : device_fds)
        if (slot.load(std::memory_order_relaxed) == fd + 1) return true;
    return false;
}

int device_open(int flags) {
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = ENODEV;
        return -1;
    }
    const locked hold;
    if (device_fd_count.load() > 0 || player_stuck) {
        errno = EBUSY;
        return -1;
    }
    const int fd = next_open("/dev/null", (flags & O_ACCMODE) | (flags & (O_CLOEXEC | O_NONBLOCK)), 0);
    if (fd < 0) return -1;
    const int error = start_device(fd, flags);
    if (error != 0) {
        next_close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

ssize_t device_write(const void* data, size_t count) {
    const locked hold;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!device.written_to) {
        device.written_to = true;
        device.ring_capacity = uint32_t(in_process_fragments(device.config) * fragment_bytes(device.config));
    }
    const uint32_t capacity = device.ring_capacity;
    const uint64_t fragment = uint64_t(fragment_bytes(device.config));
    size_t done = 0;
    tell_lost_server();
    while (done < count) {
        if (stalled.load()) {
            const ssize_t paced = pace_stalled(count - done);
            if (paced > 0) {
                done += size_t(paced);
                continue;
            }
            if (paced == STALL_OVER) continue;
            if (done > 0) return ssize_t(done);
            errno = paced == STALL_WOULD_BLOCK ? EAGAIN : EINTR;
            return -1;
        }
        const uint64_t put = device.put.load(std::memory_order_relaxed);
        const uint64_t room = capacity - (put - device.taken.load());
        if (room == 0) {
            if (nonblocking.load()) {
                if (done > 0) return ssize_t(done);
                errno = EAGAIN;
                return -1;
            }
            const int64_t deadline = monotonic_nanoseconds() + play_nanoseconds(fragment) + stall_grace();
            const int got = wait_for_taken(put - capacity + 1, deadline);
            if (got == 1) continue;
            if (got == 0) {
                enter_stall();
                continue;
            }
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

int device_ioctl(int fd, unsigned long request, void* argument) {
    // Requests that are not the device's own go to the descriptor
    // underneath, as they would on a device: ENOTTY for a terminal's, and
    // the generic ones (FIOCLEX, FIONBIO) do what they do on any file.
    if (request_type(request) != OSS_REQUEST_TYPE) {
        const int result = next_ioctl(fd, request, argument);
        if (result == 0 && request == FIONBIO && argument != nullptr)
            nonblocking.store(*static_cast<int*>(argument) != 0);
        return result;
    }
    const locked hold;
    switch (request) {
        case OSS_RESET: return reset_playback();
        case OSS_SYNC: return sync_device();
        case OSS_POST: return 0;
        case OSS_NONBLOCK: nonblocking.store(true); return 0;
        case OSS_SETFMT:
        case OSS_SPEED:
        case OSS_STEREO:
        case OSS_CHANNELS:
        case OSS_GETBLKSIZE:
        case OSS_GETFMTS:
        case OSS_GETODELAY:
        case OSS_GETOSPACE:
        case OSS_SETFRAGMENT:
            if (argument == nullptr) {
                errno = EFAULT;
                return -1;
            }
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    int* value = static_cast<int*>(argument);
    device_config& config = device.config;
    // Once sound has been written, the device keeps its settings and answers
    // with them, as a running device does.
    switch (request) {
        case OSS_SETFMT:
        case OSS_GETFMTS:
            *value = OSS_FORMAT_S16_LE;
            return 0;
        case OSS_STEREO:
            *value = 1;
            return 0;
        case OSS_CHANNELS:
            *value = DEVICE_CHANNELS;
            return 0;
        case OSS_GETBLKSIZE:
            *value = fragment_bytes(config);
            return 0;
        case OSS_GETODELAY:
            *value = device.written_to ? int(bytes_waiting()) : 0;
            return 0;
        case OSS_SPEED:
            if (!device.written_to) config.rate = clamped(*value, MIN_RATE, MAX_RATE);
            *value = config.rate;
            return 0;
        case OSS_SETFRAGMENT:
            // High half: the most fragments wanted (0x7fff: no limit); low
            // half: the fragment size's base-2 logarithm.
            if (!device.written_to) {
                config.fragment_count = clamped(int(unsigned(*value) >> 16), MIN_FRAGMENTS, MAX_FRAGMENTS);
                config.fragment_shift = clamped(*value & 0xFFFF, MIN_FRAGMENT_SHIFT, MAX_FRAGMENT_SHIFT);
            }
            *value = (config.fragment_count << 16) | config.fragment_shift;
            return 0;
        default:
            report_space(static_cast<oss_buffer_info*>(argument));
            return 0;
    }
}

void device_set_flags(int flags) { nonblocking.store((flags & O_NONBLOCK) != 0); }

bool device_adopt(int fd) {
    if (is_device(fd)) return true;
    for (std::atomic<int>& slot : device_fds) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1)) {
            device_fd_count.fetch_add(1);
            publish_descriptors();
            return true;
        }
    }
    errno = EMFILE;
    return false;
}

void device_forget(int fd) {
    const locked hold;
    if (!remove_descriptor(fd)) return;
    publish_descriptors();
    if (device_fd_count.load() == 0) finish_device();
}

size_t device_list_for_exec(char* out, size_t room) {
    if (room < DEVICE_LIST_ENTRY_BYTES || device_fd_count.load() == 0) return 0;
    char entry[LIST_ENTRY_BYTES];
    if (list_descriptors(entry, false) == 0) return 0;
    const size_t length = std::strlen(entry);
    std::memcpy(out, entry, length + 1);
    return length;
}

int device_close(int fd) {
    device_forget(fd);
    return next_close(fd);
}

int device_poll_event() {
    device.poller_waiting.store(true);
    if (!has_room()) return device.room_event;
    device.poller_waiting.store(false);
    return -1;
}

short device_poll_events(short wanted) {
    device.poller_waiting.store(false);
    drain(device.room_event);
    return has_room() ? short(wanted & (POLLOUT | POLLWRNORM)) : 0;
}
