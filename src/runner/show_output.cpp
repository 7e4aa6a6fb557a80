#include "runner/show_output.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t output_is_terminal = 0;
volatile sig_atomic_t output_held = 0;
volatile sig_atomic_t output_unseen = 0;

volatile sig_atomic_t waits_limited = 0;
volatile sig_atomic_t output_given_up = 0;
// When the output last took a byte, in milliseconds of the monotonic clock.
std::atomic<int64_t> last_progress_ms{0};
// How often a write that blocks is woken to look at the clock.
constexpr long WAKE_INTERVAL_NS = 100 * 1000 * 1000;

int64_t now_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// True once the limited output has stood still too long: it gives up.
bool out_of_patience() {
    if (!waits_limited) return false;
    if (!output_given_up && now_ms() - last_progress_ms.load(std::memory_order_relaxed) >= OUTPUT_PATIENCE_MS) output_given_up = 1;
    return output_given_up;
}

// Only there to cut a blocked write short: installed without SA_RESTART.
void wake_writer(int) {}

// The one write loop. With cut_when_held it stops as soon as a stop takes
// the television off the screen.
void write_loop(int fd, const char* bytes, size_t length, bool cut_when_held) {
    while (length > 0 && !(cut_when_held && output_held) && !out_of_patience()) {
        const ssize_t n = write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= size_t(n);
            if (waits_limited) last_progress_ms.store(now_ms(), std::memory_order_relaxed);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // Someone else made the descriptor non-blocking: wait for room.
            struct pollfd room = {fd, POLLOUT, 0};
            if (poll(&room, 1, waits_limited ? int(WAKE_INTERVAL_NS / 1000000) : -1) < 0 && errno != EINTR) return;
            if ((room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        } else {
            return;  // the terminal or the reader has gone
        }
    }
}

// stdio is always told that everything went out, so it never discards its
// buffer or marks the stream failed.
ssize_t write_show_bytes(void*, const char* bytes, size_t length) {
    if (!output_unseen) write_loop(STDOUT_FILENO, bytes, length, true);
    return ssize_t(length);
}

}  // namespace

void install_show_output() {
    cookie_io_functions_t functions = {};
    functions.write = write_show_bytes;
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr) return;
    output_is_terminal = isatty(STDOUT_FILENO);
    // The buffering stdio would have chosen for the descriptor itself.
    setvbuf(stream, nullptr, output_is_terminal ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = stream;
}

void write_whole(int fd, const char* bytes, size_t length) { write_loop(fd, bytes, length, false); }

// A timer of this thread's own wakes a blocked write every
// WAKE_INTERVAL_NS, so the loop can look at the clock; the write, not a poll
// before it, stays the one place that waits, whatever the descriptor. The
// timer's creation makes one system call and allocates nothing.
void limit_output_waits() {
    if (waits_limited) return;
    last_progress_ms.store(now_ms(), std::memory_order_relaxed);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = wake_writer;
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    struct sigevent event;
    std::memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event._sigev_un._tid = gettid();  // sigev_notify_thread_id, which this C library does not name
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0) {
        struct itimerspec every = {{0, WAKE_INTERVAL_NS}, {0, WAKE_INTERVAL_NS}};
        timer_settime(timer, 0, &every, nullptr);
    }
    waits_limited = 1;
}

void hold_show_output() {
    if (output_is_terminal) output_held = 1;
}

void release_show_output() { output_held = 0; }

bool show_output_held() { return output_held != 0; }

bool show_output_is_terminal() { return output_is_terminal != 0; }

void set_show_output_unseen(bool unseen) {
    std::fflush(stdout);
    output_unseen = unseen ? 1 : 0;
}

bool show_output_unseen() { return output_unseen != 0; }
