/*
 * Keeps balancer connections in a fixed table until the bytes peeked from each socket settle what
 * becomes of it. await_proxy_header fills a slot, watches the descriptor and looks at once; later
 * wakeups reach look_at through on_waiting, and gate_housekeeping closes what is past its
 * deadline. Every way out goes through release, which keeps waiting_count and the slot's
 * generation in step.
 */
#include "channel/proxy_gate.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "channel/event_loop.h"
#include "channel/proxy_header.h"

namespace {

// A slot is free while fd is -1; its generation lives on from one connection to the next.
struct waiting_connection {
    int fd = -1;
    uint32_t generation = 0;
    proxy_passage pass = nullptr;
    int64_t deadline_ms = 0;
};

std::vector<address_range> balancer_ranges;
waiting_connection waiting[PROXY_GATE_MAX_WAITING];
uint32_t waiting_count = 0;
int gate_handler = -1;
const char* check_answer = "";
proxy_gate_counts counts;

// Generation in the high half, slot in the low: slot 3 at generation 2 is 0x200000003.
uint64_t tag_of(uint32_t index) { return uint64_t(waiting[index].generation) << 32 | index; }

void set_low_water(int fd, size_t bytes) {
    const int low = int(bytes);
    setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &low, sizeof low);
}

// Leaves the gate; the descriptor goes on (to a transport) or is closed.
int release(uint32_t index) {
    waiting_connection& w = waiting[index];
    const int fd = w.fd;
    // Unwatched before the descriptor is closed or handed to a transport.
    unwatch(fd);
    w.fd = -1;
    // An event still queued for the old connection now fails the generation test in on_waiting.
    ++w.generation;
    --waiting_count;
    return fd;
}

void drop(uint32_t index, uint64_t& counted) {
    ++counted;
    close(release(index));
}

// Reads the header as far as it has come, and acts on it once it is whole.
void look_at(uint32_t index) {
    waiting_connection& w = waiting[index];
    uint8_t bytes[PROXY_HEADER_MAX_BYTES];
    // Peeking leaves the bytes in place, so each look starts again at the header's first byte.
    const ssize_t n = recv(w.fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return drop(index, counts.refused);
    const proxy_header header = read_proxy_header(bytes, size_t(n));
    switch (header.outcome) {
        // The mark is set above what is already queued: 20 bytes of a version 1 line with no CR
        // yet ask for 22.
        case proxy_outcome::incomplete:
            // Woken again only once the rest can be there, not for every byte.
            set_low_water(w.fd, header.bytes_needed > size_t(n) ? header.bytes_needed : size_t(n) + 1);
            return;
        case proxy_outcome::invalid:
            return drop(index, counts.refused);
        case proxy_outcome::local: {
            [[maybe_unused]] const ssize_t taken = recv(w.fd, bytes, header.length, MSG_DONTWAIT);
            const int fd = release(index);
            ++counts.checks;
            send(fd, check_answer, std::strlen(check_answer), MSG_NOSIGNAL | MSG_DONTWAIT);
            shutdown(fd, SHUT_WR);
            close(fd);
            return;
        }
        case proxy_outcome::client: {
            // Exactly the header is taken, so the transport's first read starts at the client's
            // own first byte.
            [[maybe_unused]] const ssize_t taken = recv(w.fd, bytes, header.length, MSG_DONTWAIT);
            // A mark raised while waiting would otherwise stay on the socket and hold back the
            // client's short messages.
            set_low_water(w.fd, 1);
            const proxy_passage pass = w.pass;
            const int fd = release(index);
            ++counts.passed;
            pass(fd, header.source);
            return;
        }
    }
}

void on_waiting(uint64_t tag, uint32_t) {
    const uint32_t index = uint32_t(tag);
    if (index >= PROXY_GATE_MAX_WAITING || waiting[index].fd < 0 || waiting[index].generation != uint32_t(tag >> 32))
        return;
    look_at(index);
}

void gate_housekeeping(int64_t now_ms) {
    for (uint32_t i = 0; i < PROXY_GATE_MAX_WAITING; ++i)
        if (waiting[i].fd >= 0 && now_ms >= waiting[i].deadline_ms) drop(i, counts.expired);
}

}  // namespace

bool open_proxy_gate(const std::vector<address_range>& balancers) {
    balancer_ranges = balancers;
    if (balancers.empty()) return true;
    gate_handler = add_ready_handler(on_waiting);
    return gate_handler >= 0 && add_housekeeping(gate_housekeeping);
}

bool from_balancer(const peer_address& peer) {
    for (const address_range& range : balancer_ranges)
        if (in_range(peer, range)) return true;
    return false;
}

void await_proxy_header(int fd, proxy_passage pass) {
    const int64_t now = monotonic_ms();
    if (waiting_count == PROXY_GATE_MAX_WAITING) {
        // Every deadline is arrival plus the same wait, so the smallest belongs to the oldest.
        uint32_t oldest = 0;
        for (uint32_t i = 1; i < PROXY_GATE_MAX_WAITING; ++i)
            if (waiting[i].deadline_ms < waiting[oldest].deadline_ms) oldest = i;
        drop(oldest, counts.pushed_out);
    }
    // The search needs no bound, because a slot is free by now.
    uint32_t index = 0;
    while (waiting[index].fd >= 0) ++index;
    waiting_connection& w = waiting[index];
    w.fd = fd;
    w.pass = pass;
    w.deadline_ms = now + PROXY_HEADER_WAIT_MS;
    ++waiting_count;
    if (!watch(fd, EPOLLIN, gate_handler, tag_of(index))) {
        close(release(index));
        return;
    }
    // The balancer sends its header at once: it is often here already.
    look_at(index);
}

// Only the pointer is kept, so the text must stay valid until it is replaced.
void set_proxy_check_answer(const char* line) { check_answer = line; }

proxy_gate_counts current_proxy_gate_counts() {
    proxy_gate_counts now = counts;
    now.waiting = waiting_count;
    return now;
}
