// An event loop of the channel: every descriptor it has (listeners,
// connections, timers, signals) is watched by one epoll set and handled on
// one thread. Its state is the thread's own, so each thread that opens one
// runs a loop of its own (event_loops.h).
//
// A watcher registers a handler once and watches descriptors with a tag of
// its choosing (up to 56 bits: say a slot index and its generation, so an
// event still pending for a closed connection is told from a new one in the
// same slot). Housekeeping calls run about four times a second.
#pragma once
#include <cstdint>

using ready_handler = void (*)(uint64_t tag, uint32_t events);
using housekeeping_call = void (*)(int64_t now_ms);

inline constexpr int MAX_READY_HANDLERS = 16;
inline constexpr int MAX_HOUSEKEEPING_CALLS = 16;
inline constexpr uint64_t MAX_WATCH_TAG = (uint64_t(1) << 56) - 1;
// Housekeeping that reports on standard error (the channel's status lines)
// does so this often.
inline constexpr int64_t STATUS_INTERVAL_MS = 60'000;

bool open_event_loop();
// A handler's number for watch; -1 when the table is full.
int add_ready_handler(ready_handler handler);
bool add_housekeeping(housekeeping_call call);

// events as for epoll (EPOLLIN, EPOLLOUT...); false with errno on failure.
bool watch(int fd, uint32_t events, int handler, uint64_t tag);
bool change_watch(int fd, uint32_t events, int handler, uint64_t tag);
void unwatch(int fd);

// Milliseconds of the monotonic clock.
int64_t monotonic_ms();

// Runs until stop_event_loop is called from a handler: true then. False,
// with errno, when waiting for events failed, which nothing can mend.
bool run_event_loop();
void stop_event_loop();
