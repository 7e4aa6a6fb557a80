#include "channel/event_loops.h"

#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "channel/event_loop.h"

namespace {

// A crowd joining at once is handed over faster than this fills: the loop
// takes its inbox at every turn.
constexpr int INBOX_CONNECTIONS = 256;

struct handed_connection {
    int fd = -1;
    peer_address peer;
};

struct loop_link {
    std::thread thread;
    int wake_fd = -1;
    std::mutex lock;
    std::condition_variable answered;
    handed_connection inbox[INBOX_CONNECTIONS];
    int inbox_count = 0;
    void (*call)() = nullptr;
    bool stop_after_call = false;
    bool hold_after_call = false;
    bool call_done = false;
    bool released = false;
    bool set_up_done = false, set_up_ok = false;
};

// Never destroyed: a loop may still run while the process exits on a failure.
loop_link* const links = new loop_link[MAX_EVENT_LOOPS];
int loop_count = 1;  // written before the other loops start, read-only after
thread_local int loop_number = 0;
thread_local void (*taker)(int fd, const peer_address& peer) = nullptr;

void on_wake(uint64_t, uint32_t) {
    loop_link& link = links[loop_number];
    uint64_t wakes = 0;
    [[maybe_unused]] const ssize_t n = read(link.wake_fd, &wakes, sizeof wakes);
    handed_connection taken[INBOX_CONNECTIONS];
    std::unique_lock<std::mutex> hold(link.lock);
    const int count = link.inbox_count;
    std::copy(link.inbox, link.inbox + count, taken);
    link.inbox_count = 0;
    hold.unlock();
    // Connections handed over before a call are taken before it runs.
    for (int i = 0; i < count; ++i) {
        if (taker != nullptr)
            taker(taken[i].fd, taken[i].peer);
        else
            close(taken[i].fd);
    }
    hold.lock();
    while (link.call != nullptr) {
        void (*call)() = link.call;
        const bool stop = link.stop_after_call, held = link.hold_after_call;
        link.call = nullptr;
        hold.unlock();
        call();
        if (stop) stop_event_loop();
        hold.lock();
        link.call_done = true;
        link.answered.notify_all();
        if (!held) break;
        // Held: nothing of this loop runs until the first says so.
        link.answered.wait(hold, [&] { return link.call != nullptr || link.released; });
        link.released = false;
    }
}

void wake(loop_link& link) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(link.wake_fd, &one, sizeof one);
}

void run_loop(int number, bool (*set_up)()) {
    loop_number = number;
    loop_link& link = links[number];
    const bool ok = open_event_loop() && watch(link.wake_fd, EPOLLIN, add_ready_handler(on_wake), 0) && set_up();
    {
        std::lock_guard<std::mutex> hold(link.lock);
        link.set_up_done = true;
        link.set_up_ok = ok;
        link.answered.notify_all();
    }
    if (!ok || run_event_loop()) return;
    // As on the first loop, which nothing can mend: the channel ends, so
    // that its service manager starts it again rather than keep a loop
    // whose viewers are no longer served.
    std::fprintf(stderr, "beertv-channel: waiting for events failed: %s\n", std::strerror(errno));
    std::_Exit(1);
}

// Posts the call to one loop (held or not) and waits until it has run it.
void call_and_wait(loop_link& link, void (*call)(), bool stop, bool held) {
    std::unique_lock<std::mutex> hold(link.lock);
    link.call = call;
    link.stop_after_call = stop;
    link.hold_after_call = held;
    link.call_done = false;
    wake(link);
    link.answered.notify_all();
    link.answered.wait(hold, [&] { return link.call_done; });
}

}  // namespace

int default_event_loop_count() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return std::clamp(CPU_COUNT(&cores), 1, DEFAULT_EVENT_LOOPS_AT_MOST);
}

bool start_other_loops(int count, bool (*set_up)()) {
    count = std::clamp(count, 1, MAX_EVENT_LOOPS);
    for (int i = 1; i < count; ++i) {
        links[i].wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (links[i].wake_fd < 0) return false;
    }
    loop_count = count;
    for (int i = 1; i < count; ++i) {
        loop_link& link = links[i];
        link.thread = std::thread(run_loop, i, set_up);
        std::unique_lock<std::mutex> hold(link.lock);
        link.answered.wait(hold, [&] { return link.set_up_done; });
        if (!link.set_up_ok) {
            hold.unlock();
            link.thread.join();
            loop_count = i;
            return false;
        }
    }
    return true;
}

int event_loop_count() { return loop_count; }
int this_event_loop() { return loop_number; }

void run_on_other_loops(void (*call)()) {
    for (int i = 1; i < loop_count; ++i) call_and_wait(links[i], call, false, false);
}

void hold_other_loops(void (*call)()) {
    for (int i = 1; i < loop_count; ++i) call_and_wait(links[i], call, false, true);
}

void release_other_loops() {
    for (int i = 1; i < loop_count; ++i) {
        std::lock_guard<std::mutex> hold(links[i].lock);
        links[i].released = true;
        links[i].answered.notify_all();
    }
}

void stop_other_loops(void (*last_call)()) {
    for (int i = 1; i < loop_count; ++i) {
        call_and_wait(links[i], last_call, true, false);
        links[i].thread.join();
    }
    loop_count = 1;
}

void take_handed_connections(void (*take)(int fd, const peer_address& peer)) { taker = take; }

bool hand_connection(int loop, int fd, const peer_address& peer) {
    if (loop <= 0 || loop >= loop_count) return false;
    loop_link& link = links[loop];
    {
        std::lock_guard<std::mutex> hold(link.lock);
        if (link.inbox_count == INBOX_CONNECTIONS) return false;
        link.inbox[link.inbox_count++] = {fd, peer};
    }
    wake(link);
    return true;
}
