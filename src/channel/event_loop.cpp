/*
 * Each watched descriptor carries its handler's number and its watcher's tag in epoll's 64-bit
 * user data, and run_event_loop unpacks both to call that handler from a table. open_event_loop
 * has to come first on a thread, as watch adds to the epoll set it makes. Housekeeping is one more
 * watched descriptor, a timer whose handler walks a second table. The tables are thread_local too,
 * so a registration counts only on the thread that made it.
 */
#include "channel/event_loop.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

thread_local int epoll_fd = -1;
thread_local ready_handler handlers[MAX_READY_HANDLERS] = {};
thread_local int handler_count = 0;
thread_local housekeeping_call housekeeping[MAX_HOUSEKEEPING_CALLS] = {};
thread_local int housekeeping_count = 0;
thread_local int housekeeping_timer = -1;
thread_local int housekeeping_handler = -1;
thread_local bool running = false;

constexpr int EVENTS_PER_WAIT = 256;
constexpr long HOUSEKEEPING_NANOSECONDS = 250'000'000;

// Handler 3 with tag 5 gives 0x0300000000000005. The mask keeps a wide tag out of the handler's
// byte; a handler of -1 becomes 255 there, which the loop's bound check passes over.
uint64_t pack(int handler, uint64_t tag) { return (uint64_t(handler) << 56) | (tag & MAX_WATCH_TAG); }

void run_housekeeping(uint64_t, uint32_t) {
    uint64_t expirations = 0;
    // Until it is read, the timer stays ready and would wake the loop again at once. One read
    // takes every expiration so far, so a late loop runs the calls once, not once per missed tick.
    if (read(housekeeping_timer, &expirations, sizeof expirations) < 0) return;
    const int64_t now = monotonic_ms();
    for (int i = 0; i < housekeeping_count; ++i) housekeeping[i](now);
}

}  // namespace

bool open_event_loop() {
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0) return false;
    housekeeping_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (housekeeping_timer < 0) return false;
    itimerspec every{};
    every.it_interval.tv_nsec = HOUSEKEEPING_NANOSECONDS;
    // The first expiry; left at zero, it would keep the timer disarmed.
    every.it_value.tv_nsec = HOUSEKEEPING_NANOSECONDS;
    if (timerfd_settime(housekeeping_timer, 0, &every, nullptr) != 0) return false;
    housekeeping_handler = add_ready_handler(run_housekeeping);
    return watch(housekeeping_timer, EPOLLIN, housekeeping_handler, 0);
}

int add_ready_handler(ready_handler handler) {
    if (handler_count == MAX_READY_HANDLERS) return -1;
    handlers[handler_count] = handler;
    return handler_count++;
}

bool add_housekeeping(housekeeping_call call) {
    if (housekeeping_count == MAX_HOUSEKEEPING_CALLS) return false;
    housekeeping[housekeeping_count++] = call;
    return true;
}

bool watch(int fd, uint32_t events, int handler, uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = pack(handler, tag);
    return epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool change_watch(int fd, uint32_t events, int handler, uint64_t tag) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = pack(handler, tag);
    return epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &event) == 0;
}

void unwatch(int fd) { epoll_ctl(epoll_fd, EPOLL_CTL_DEL, fd, nullptr); }

int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345,678,901 ns give 12,345.
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

bool run_event_loop() {
    running = true;
    epoll_event events[EVENTS_PER_WAIT];
    while (running) {
        const int n = epoll_wait(epoll_fd, events, EVENTS_PER_WAIT, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // After a stop, the rest of the batch is left unhandled.
        for (int i = 0; i < n && running; ++i) {
            const uint64_t data = events[i].data.u64;
            const int handler = int(data >> 56);
            if (handler < handler_count) handlers[handler](data & MAX_WATCH_TAG, events[i].events);
        }
    }
    return true;
}

void stop_event_loop() { running = false; }
