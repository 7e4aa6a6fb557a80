#include "channel/telnet_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <cerrno>
#include <cstring>

#include "channel/connection_listener.h"
#include "channel/event_loop.h"
#include "channel/peer_address.h"
#include "channel/proxy_gate.h"
#include "channel/telnet_protocol.h"
#include "channel/viewer.h"

namespace {

struct telnet_connection {
    int fd = -1;
    uint32_t generation = 0;
    bool in_use = false;
    bool started = false;
    bool watching_output = false;
    viewer_id viewer;
    telnet_parser parser;
    int64_t start_by_ms = 0;
};

// A crowd arriving at once is let in within a few turns of the loop, whose
// turns may each serve thousands of viewers.
constexpr int ACCEPTS_PER_WAKE = 512;

std::vector<telnet_connection> connections;
std::vector<uint32_t> free_connections;
std::vector<int> listening;
int listener_handler = -1;
int connection_handler = -1;
int spare_fd = -1;  // given up to refuse a client politely when no descriptor is left
bool accepting_paused = false;
int64_t accepting_resumes_ms = 0;

uint64_t tag_of(uint32_t index) { return uint64_t(connections[index].generation & 0xffffff) << 32 | index; }

telnet_connection* connection_of(uint64_t tag) {
    const uint32_t index = uint32_t(tag);
    if (index >= connections.size()) return nullptr;
    telnet_connection& c = connections[index];
    if (!c.in_use || (c.generation & 0xffffff) != uint32_t(tag >> 32)) return nullptr;
    return &c;
}

uint32_t index_of(const telnet_connection& c) { return uint32_t(&c - connections.data()); }

size_t telnet_room(void* context) {
    auto& c = *static_cast<telnet_connection*>(context);
    int queued = 0;
    if (ioctl(c.fd, SIOCOUTQ, &queued) != 0) return 0;
    return queued >= TELNET_SEND_BUFFER_BYTES ? 0 : size_t(TELNET_SEND_BUFFER_BYTES - queued);
}

void watch_output(telnet_connection& c, bool on) {
    if (c.watching_output == on) return;
    c.watching_output = on;
    change_watch(c.fd, uint32_t(EPOLLIN) | (on ? uint32_t(EPOLLOUT) : 0u), connection_handler, tag_of(index_of(c)));
}

ptrdiff_t telnet_send(void* context, const char* bytes, size_t length) {
    auto& c = *static_cast<telnet_connection*>(context);
    for (;;) {
        const ssize_t n = send(c.fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch_output(c, true);
            return 0;
        }
        if (n < 0) return -1;
        if (size_t(n) < length) watch_output(c, true);
        return n;
    }
}

void telnet_close(void* context) {
    auto& c = *static_cast<telnet_connection*>(context);
    unwatch(c.fd);
    // What the viewer sent last is read, so the close does not reset the
    // connection and lose the last line on its way.
    char discard[TELNET_CHUNK_BYTES];
    for (int i = 0; i < 8 && recv(c.fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    shutdown(c.fd, SHUT_WR);
    close(c.fd);
    c.fd = -1;
    c.in_use = false;
    ++c.generation;
    free_connections.push_back(index_of(c));
}

void start_viewer(telnet_connection& c) {
    if (c.started) return;
    c.started = true;
    viewer_start(c.viewer);
}

void read_from(telnet_connection& c) {
    unsigned char bytes[TELNET_CHUNK_BYTES];
    const ssize_t n = recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return viewer_gone(c.viewer);
    telnet_input input;
    read_telnet(c.parser, bytes, size_t(n), input);
    const uint32_t generation = c.generation;
    if (input.reply_length > 0) send(c.fd, input.replies.data(), input.reply_length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (input.window_told) viewer_window(c.viewer, input.columns, input.rows);
    if (c.generation != generation) return;
    if (input.window_told || input.window_refused) start_viewer(c);
    if (c.generation != generation) return;
    if (input.interrupt) {
        static constexpr unsigned char CTRL_C = 3;
        viewer_keys(c.viewer, &CTRL_C, 1);
        return;
    }
    if (input.key_count > 0) viewer_keys(c.viewer, input.keys.data(), input.key_count);
}

void on_connection(uint64_t tag, uint32_t events) {
    telnet_connection* c = connection_of(tag);
    if (c == nullptr) return;
    const uint32_t generation = c->generation;
    if ((events & (EPOLLERR | EPOLLHUP)) != 0 && (events & EPOLLIN) == 0) return viewer_gone(c->viewer);
    if ((events & EPOLLIN) != 0) read_from(*c);
    if (c->generation != generation || !c->in_use) return;
    if ((events & EPOLLOUT) != 0) {
        watch_output(*c, false);
        viewer_writable(c->viewer);
    }
}

void pause_accepting(bool pause) {
    if (accepting_paused == pause) return;
    accepting_paused = pause;
    for (size_t i = 0; i < listening.size(); ++i) change_watch(listening[i], pause ? 0u : uint32_t(EPOLLIN), listener_handler, i);
    if (pause) accepting_resumes_ms = monotonic_ms() + ACCEPT_PAUSE_MS;
}

// No descriptor left: the spare one makes room to tell one client so.
bool refuse_for_lack_of_descriptors(int listener) {
    if (spare_fd < 0) return false;
    close(spare_fd);
    spare_fd = -1;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        send(fd, CHANNEL_FULL_LINE, sizeof CHANNEL_FULL_LINE - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        count_refused_viewer();
    }
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

void set_up_connection(int fd, const peer_address& peer) {
    const int send_buffer = TELNET_SEND_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    const uint32_t index = free_connections.back();
    free_connections.pop_back();
    telnet_connection& c = connections[index];
    const uint32_t generation = c.generation;
    c = {};
    c.generation = generation;
    c.fd = fd;
    c.in_use = true;
    c.start_by_ms = monotonic_ms() + TELNET_WINDOW_WAIT_MS;
    if (!watch(fd, EPOLLIN, connection_handler, tag_of(index))) {
        close(fd);
        c.in_use = false;
        ++c.generation;
        free_connections.push_back(index);
        return;
    }
    send(fd, TELNET_OPENING, sizeof TELNET_OPENING, MSG_NOSIGNAL | MSG_DONTWAIT);
    viewer_transport transport;
    transport.context = &c;
    transport.room = telnet_room;
    transport.send = telnet_send;
    transport.close = telnet_close;
    transport.sends_on_any_thread = true;  // a send(2) and the connection's own epoll entry
    c.viewer = open_viewer(transport, peer);
    // A telnet client answers DO NAWS at once, and often its window size is
    // here already: read it now rather than a turn of the loop later.
    if (c.in_use && c.generation == generation) read_from(c);
}

void take_connection(int fd, const peer_address& peer) {
    if (free_connections.empty()) {
        send(fd, CHANNEL_FULL_LINE, sizeof CHANNEL_FULL_LINE - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        count_refused_viewer();
        return;
    }
    set_up_connection(fd, peer);
}

void on_listener(uint64_t tag, uint32_t) {
    const int listener = listening[size_t(tag)];
    for (int i = 0; i < ACCEPTS_PER_WAKE; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // Out of descriptors or memory: the client waits in the backlog
            // while the listeners rest a moment, instead of waking us for ever.
            if ((errno == EMFILE || errno == ENFILE) && refuse_for_lack_of_descriptors(listener)) continue;
            pause_accepting(true);
            return;
        }
        const peer_address peer = peer_address_of(address);
        if (from_balancer(peer))
            await_proxy_header(fd, take_connection);
        else
            take_connection(fd, peer);
    }
}

void telnet_housekeeping(int64_t now_ms) {
    if (accepting_paused && now_ms >= accepting_resumes_ms) pause_accepting(false);
    for (telnet_connection& c : connections)
        if (c.in_use && !c.started && now_ms >= c.start_by_ms) start_viewer(c);
}

}  // namespace

bool open_telnet_transport(const std::vector<int>& listeners, uint32_t max_connections) {
    connections.assign(max_connections, {});
    free_connections.clear();
    for (uint32_t i = max_connections; i > 0; --i) free_connections.push_back(i - 1);
    listening = listeners;
    spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    listener_handler = add_ready_handler(on_listener);
    connection_handler = add_ready_handler(on_connection);
    if (listener_handler < 0 || connection_handler < 0 || !add_housekeeping(telnet_housekeeping)) return false;
    for (size_t i = 0; i < listening.size(); ++i)
        if (!watch(listening[i], EPOLLIN, listener_handler, i)) return false;
    return true;
}
