// The floor under the channel's sends: the same bytes to the same loopback
// readers with nothing but send(2). Each of its threads is an independent
// loop with a listener of its own on one port (SO_REUSEPORT, so the kernel
// spreads the connections), an air of its own from the channel's timeline,
// and at each event one send of what aired to every connection it has; a
// join gets the television's redraw. No telnet, no limits, no skipping:
// a full connection just takes less, and the rest waits for the next event.
// It speaks to bench/channel_load as the channel does (the same options,
// the "on the air at" line), so the load generator measures both alike.
//   fanout_floor --listen 127.0.0.1:0 --epoch SECONDS [--threads N] [--max-viewers N] [--per-address N]
// Loopback only, whatever --listen says; it ends on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "channel/air.h"
#include "channel/telnet_transport.h"
#include "channel/timeline.h"

namespace {

constexpr int MAX_THREADS = 64;
constexpr int ACCEPTS_PER_WAKE = 512;

timeline aired;
int64_t epoch = 0;

struct reader {
    int fd = -1;
    uint32_t sent_end = 0;
};

int open_listener(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4096) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void arm(int timer) {
    const int64_t at = next_event_unix_ns();
    itimerspec when{};
    when.it_value.tv_sec = at / 1'000'000'000;
    when.it_value.tv_nsec = at % 1'000'000'000;
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

void run_loop(int listener) {
    start_air(aired, epoch);
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    const int timer = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = 0;
    epoll_ctl(ep, EPOLL_CTL_ADD, listener, &event);
    event.data.u32 = 1;
    epoll_ctl(ep, EPOLL_CTL_ADD, timer, &event);
    arm(timer);
    std::vector<reader> readers;
    int64_t airing = air_airing();
    epoll_event ready[16];
    for (;;) {
        const int n = epoll_wait(ep, ready, 16, -1);
        for (int k = 0; k < n; ++k) {
            if (ready[k].data.u32 == 0) {
                for (int i = 0; i < ACCEPTS_PER_WAKE; ++i) {
                    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (fd < 0) break;
                    // The channel's own socket settings, so the kernel's side costs the same.
                    const int buffer = TELNET_SEND_BUFFER_BYTES, on = 1;
                    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    const std::string& redraw = air_redraw();
                    send(fd, redraw.data(), redraw.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                    readers.push_back({fd, air_due_end()});
                }
                continue;
            }
            uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t got = read(timer, &expirations, sizeof expirations);
            advance_air_to_now();
            const uint32_t due_end = air_due_end();
            if (air_airing() != airing) {  // a new airing: everyone from its start
                airing = air_airing();
                for (reader& r : readers) r.sent_end = 0;
            }
            for (reader& r : readers) {
                if (r.fd < 0 || r.sent_end >= due_end) continue;
                const ssize_t sent = send(r.fd, aired.stream.data() + r.sent_end, due_end - r.sent_end,
                                          MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) r.sent_end += uint32_t(sent);
                if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    close(r.fd);
                    r.fd = -1;
                }
            }
            arm(timer);
        }
    }
}

void end_now(int) { _exit(0); }

}  // namespace

int main(int argc, char** argv) {
    int threads = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--epoch") epoch = std::atoll(argv[i + 1]);
        else if (option == "--threads") threads = std::atoi(argv[i + 1]);
    }
    threads = threads < 1 ? 1 : threads > MAX_THREADS ? MAX_THREADS : threads;
    std::string error;
    if (!record_timeline(aired, error)) {
        std::fprintf(stderr, "fanout_floor: %s\n", error.c_str());
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);  // the load generator asks the channel for its status line
    signal(SIGINT, end_now);
    signal(SIGTERM, end_now);
    std::vector<int> listeners{open_listener(0)};
    if (listeners[0] < 0) return 1;
    const int port = port_of(listeners[0]);
    for (int i = 1; i < threads; ++i) {
        listeners.push_back(open_listener(port));
        if (listeners.back() < 0) return 1;
    }
    std::fprintf(stderr, "fanout_floor: on the air at 127.0.0.1:%d (%d loops)\n", port, threads);
    for (int i = 1; i < threads; ++i) std::thread(run_loop, listeners[size_t(i)]).detach();
    run_loop(listeners[0]);
}
