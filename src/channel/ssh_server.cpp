#include "channel/ssh_server.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A send never leaves more than this in libssh's own buffer beyond what
// the socket takes; with the small socket buffer it bounds what a stalled
// viewer holds.
constexpr int SEND_BUDGET = 16 * 1024;
constexpr int SOCKET_SEND_BUFFER = 16 * 1024;
// Typed bytes kept between two rounds of handling: far more than anyone
// types in a twentieth of a second; the rest is dropped.
constexpr int KEY_BUFFER = 64;
// A closing connection gets this long to hand over its last bytes.
constexpr int64_t CLOSING_MS = 3000;
// Accepts in one go, so the listener cannot hold the loop for long.
constexpr int ACCEPTS_PER_EVENT = 64;
// Out of descriptors: the listener rests this long instead of spinning.
constexpr int64_t ACCEPT_PAUSE_MS = 100;

constexpr uint64_t LISTENER_TOKEN = SSH_EVENT_TAG | 0xffffffffull;
constexpr uint64_t WAKE_TOKEN = SSH_EVENT_TAG | 0xfffffffeull;

enum class phase : uint8_t { free, handshake, viewing, closing };

struct peer_address {
    unsigned char bytes[16] = {};
    bool operator==(const peer_address&) const = default;
};

struct connection {
    phase state = phase::free;
    int fd = -1;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    void* viewer = nullptr;
    peer_address address;
    int64_t deadline_ms = 0;  // end of the handshake, or of the closing
    bool key_exchange_done = false;
    bool authenticated = false;
    bool has_pty = false;
    bool shell_requested = false;
    bool size_changed = false;
    bool peer_gone = false;
    bool waiting_for_room = false;
    bool out_registered = false;
    bool dirty = false;
    int columns = 0, rows = 0;
    int key_count = 0;
    unsigned char keys[KEY_BUFFER];
    struct ssh_server_callbacks_struct server_callbacks;
    struct ssh_channel_callbacks_struct channel_callbacks;
};

struct server_state {
    int epoll_fd = -1;
    int listen_fd = -1;
    int wake_fd = -1;
    ssh_bind bind = nullptr;
    ssh_server_limits limits;
    ssh_viewer_hooks hooks;
    std::vector<connection> connections;
    std::vector<int> free_slots;
    std::vector<int> handshakes;  // slots in their handshake, oldest first
    std::vector<int> dirty;       // slots with news from inside libssh
    bool driving = false;
    bool listener_paused = false;
    int64_t listener_resume_ms = 0;
    ssh_server_counts counts;
};

server_state server;

int64_t now_ms() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

uint64_t token_of(int slot) { return SSH_EVENT_TAG | static_cast<uint32_t>(slot); }

peer_address address_of(const sockaddr_storage& address) {
    peer_address result;
    if (address.ss_family == AF_INET) {
        std::memcpy(result.bytes, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, 4);
    } else if (address.ss_family == AF_INET6) {
        std::memcpy(result.bytes, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
    }
    return result;
}

// News from inside libssh's callbacks is only noted; it is acted on once
// libssh has returned, so no viewer code runs inside libssh.
void mark_dirty(int slot) {
    connection& c = server.connections[size_t(slot)];
    if (c.dirty) return;
    c.dirty = true;
    server.dirty.push_back(slot);
}

// News noted while the viewer side was sending is acted on in the loop's
// next round, not inside the viewer side's own call.
void wake_if_needed() {
    if (server.driving || server.dirty.empty()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(server.wake_fd, &one, sizeof one);
}

// Marks the server busy with its own events for a scope.
struct driving_scope {
    bool was = server.driving;
    driving_scope() { server.driving = true; }
    ~driving_scope() { server.driving = was; }
};

int slot_of(void* userdata) { return static_cast<int>(reinterpret_cast<intptr_t>(userdata)); }
void* userdata_of(int slot) { return reinterpret_cast<void*>(static_cast<intptr_t>(slot)); }

int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t length, int is_stderr, void* userdata) {
    const int slot = slot_of(userdata);
    connection& c = server.connections[size_t(slot)];
    if (is_stderr) return static_cast<int>(length);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < length && c.key_count < KEY_BUFFER; ++i) c.keys[c.key_count++] = bytes[i];
    if (length > 0) mark_dirty(slot);
    return static_cast<int>(length);  // everything read, so the window keeps opening
}

// Only the channel's close ends a viewer: an end of input (ssh -n, or a
// pipe) still wants the pictures.
void on_channel_gone(ssh_session, ssh_channel, void* userdata) {
    const int slot = slot_of(userdata);
    server.connections[size_t(slot)].peer_gone = true;
    mark_dirty(slot);
}

int on_pty_request(ssh_session, ssh_channel, const char*, int width, int height, int, int, void* userdata) {
    const int slot = slot_of(userdata);
    connection& c = server.connections[size_t(slot)];
    if (c.shell_requested) return -1;  // a pty comes before the shell
    c.has_pty = true;
    c.columns = std::clamp(width, 0, 10000);
    c.rows = std::clamp(height, 0, 10000);
    return 0;
}

int on_window_change(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
    const int slot = slot_of(userdata);
    connection& c = server.connections[size_t(slot)];
    if (!c.has_pty) return -1;
    c.columns = std::clamp(width, 0, 10000);
    c.rows = std::clamp(height, 0, 10000);
    c.size_changed = true;
    mark_dirty(slot);
    return 0;
}

int on_shell_request(ssh_session, ssh_channel, void* userdata) {
    const int slot = slot_of(userdata);
    connection& c = server.connections[size_t(slot)];
    if (c.shell_requested) return 1;
    c.shell_requested = true;
    mark_dirty(slot);
    return 0;
}

int on_auth_none(ssh_session, const char*, void* userdata) {
    server.connections[size_t(slot_of(userdata))].authenticated = true;
    return SSH_AUTH_SUCCESS;
}

// The one session channel a viewer needs; a second is refused, so one
// connection is never more than one viewer.
ssh_channel on_session_channel(ssh_session session, void* userdata) {
    connection& c = server.connections[size_t(slot_of(userdata))];
    if (!c.authenticated || c.channel != nullptr) return nullptr;
    c.channel = ssh_channel_new(session);
    if (c.channel == nullptr) return nullptr;
    std::memset(&c.channel_callbacks, 0, sizeof c.channel_callbacks);
    c.channel_callbacks.userdata = userdata;
    c.channel_callbacks.channel_data_function = on_channel_data;
    c.channel_callbacks.channel_close_function = on_channel_gone;
    c.channel_callbacks.channel_pty_request_function = on_pty_request;
    c.channel_callbacks.channel_shell_request_function = on_shell_request;
    c.channel_callbacks.channel_pty_window_change_function = on_window_change;
    ssh_callbacks_init(&c.channel_callbacks);
    ssh_set_channel_callbacks(c.channel, &c.channel_callbacks);
    return c.channel;
}

// Everything the callbacks above do not take comes here and gets libssh's
// refusal: other ways to authenticate, other channels (port forwarding,
// agent, X11), global requests (remote forwarding) and other channel
// requests (exec, subsystem, env, X11, agent).
int on_message(ssh_session, ssh_message message, void*) {
    const int type = ssh_message_type(message);
    if (type == SSH_REQUEST_CHANNEL_OPEN || type == SSH_REQUEST_CHANNEL || type == SSH_REQUEST_GLOBAL)
        ++server.counts.refused_requests;
    return 1;
}

void set_output_interest(connection& c, int slot, bool want) {
    if (c.out_registered == want) return;
    epoll_event event {};
    event.events = EPOLLIN | (want ? EPOLLOUT : 0u);
    event.data.u64 = token_of(slot);
    epoll_ctl(server.epoll_fd, EPOLL_CTL_MOD, c.fd, &event);
    c.out_registered = want;
}

// Hands libssh's buffered output to the socket; true when nothing is left.
bool flush_output(connection& c) {
    const int rc = ssh_blocking_flush(c.session, 0);
    return rc == SSH_OK;
}

void remove_handshake(int slot) {
    auto& list = server.handshakes;
    list.erase(std::remove(list.begin(), list.end(), slot), list.end());
    --server.counts.handshakes;
}

// The connection's end, at once: the viewer side hears of it unless it
// asked for it.
void tear_down(int slot) {
    connection& c = server.connections[size_t(slot)];
    if (c.state == phase::free) return;
    if (c.state == phase::handshake) remove_handshake(slot);
    void* viewer = c.viewer;
    c.viewer = nullptr;
    epoll_ctl(server.epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    if (c.channel != nullptr) ssh_channel_free(c.channel);
    ssh_disconnect(c.session);
    ssh_free(c.session);  // closes the socket
    c.session = nullptr;
    c.channel = nullptr;
    c.state = phase::free;
    c.fd = -1;
    c.dirty = false;  // a stale entry in the dirty list finds the slot free
    server.free_slots.push_back(slot);
    --server.counts.connections;
    if (viewer != nullptr && server.hooks.gone != nullptr) server.hooks.gone(server.hooks.context, viewer);
}

void begin_viewing(int slot) {
    connection& c = server.connections[size_t(slot)];
    remove_handshake(slot);
    c.state = phase::viewing;
    c.size_changed = false;
    ++server.counts.viewers_begun;
    void* viewer = server.hooks.begin(server.hooks.context, slot, c.has_pty ? c.columns : 0,
                                      c.has_pty ? c.rows : 0);
    if (c.state != phase::viewing) return;  // the viewer side closed it already
    if (viewer == nullptr) {
        ssh_viewer_close(slot);
        return;
    }
    c.viewer = viewer;
}

// Acts on what libssh's callbacks noted, outside libssh.
void settle(int slot) {
    connection& c = server.connections[size_t(slot)];
    if (c.state == phase::free) return;
    c.dirty = false;
    if (c.state == phase::handshake && c.shell_requested) begin_viewing(slot);
    if (c.state == phase::viewing && c.viewer != nullptr) {
        if (c.size_changed) {
            c.size_changed = false;
            if (server.hooks.window) server.hooks.window(server.hooks.context, c.viewer, c.columns, c.rows);
        }
        if (c.state == phase::viewing && c.viewer != nullptr && c.key_count > 0) {
            unsigned char keys[KEY_BUFFER];
            const int count = c.key_count;
            std::memcpy(keys, c.keys, size_t(count));
            c.key_count = 0;
            if (server.hooks.keys) server.hooks.keys(server.hooks.context, c.viewer, keys, count);
        }
    }
    if (c.state != phase::free && c.peer_gone) tear_down(slot);
}

void settle_all() {
    // Settling can mark more; the list is taken whole each time round.
    while (!server.dirty.empty()) {
        std::vector<int> batch;
        batch.swap(server.dirty);
        for (int slot : batch) settle(slot);
    }
}

void drive(int slot, uint32_t events) {
    connection& c = server.connections[size_t(slot)];
    if (c.state == phase::free) return;
    driving_scope busy;
    int rc = SSH_OK;
    if (!c.key_exchange_done) {
        rc = ssh_handle_key_exchange(c.session);
        if (rc == SSH_OK) {
            c.key_exchange_done = true;
            rc = ssh_execute_message_callbacks(c.session);
        } else if (rc == SSH_AGAIN) {
            rc = SSH_OK;
        }
    } else {
        rc = ssh_execute_message_callbacks(c.session);
    }
    if (rc == SSH_ERROR || (events & (EPOLLERR | EPOLLHUP)) != 0 || (ssh_get_status(c.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
        c.peer_gone = true;
    }
    if (!c.peer_gone) {
        const bool flushed = flush_output(c);
        set_output_interest(c, slot, !flushed);
        if (flushed && c.waiting_for_room && c.state == phase::viewing) {
            c.waiting_for_room = false;
            if (c.viewer && server.hooks.writable) server.hooks.writable(server.hooks.context, c.viewer);
        }
    }
    if (c.state != phase::free && !c.dirty && c.peer_gone) tear_down(slot);
    settle_all();
}

int take_slot() {
    if (server.free_slots.empty()) return -1;
    const int slot = server.free_slots.back();
    server.free_slots.pop_back();
    return slot;
}

void accept_one(int fd, const sockaddr_storage& address) {
    ++server.counts.accepted;
    const peer_address peer = address_of(address);
    int from_peer = 0;
    for (int other : server.handshakes)
        if (server.connections[size_t(other)].address == peer) ++from_peer;
    if (from_peer >= server.limits.per_address) {
        ++server.counts.turned_away;
        close(fd);
        return;
    }
    // The oldest handshake makes room: it has had the most of its time, and
    // a flood then only delays the newest-but-one instead of locking everyone out.
    if (server.counts.handshakes >= server.limits.max_handshakes && !server.handshakes.empty()) {
        ++server.counts.handshakes_evicted;
        tear_down(server.handshakes.front());
    }
    const int slot = take_slot();
    if (slot < 0) {
        ++server.counts.turned_away;
        close(fd);
        return;
    }
    const int buffer = SOCKET_SEND_BUFFER;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // Handshake messages and pictures go out whole: no waiting for acks.
    const int no_delay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    connection& c = server.connections[size_t(slot)];
    c = connection {};
    c.session = ssh_new();
    if (c.session == nullptr) {
        close(fd);
        server.free_slots.push_back(slot);
        return;
    }
    const int quiet = SSH_LOG_NOLOG;
    ssh_options_set(c.session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    if (ssh_bind_accept_fd(server.bind, c.session, fd) != SSH_OK) {
        const bool owns_fd = ssh_get_fd(c.session) == fd;
        ssh_free(c.session);
        if (!owns_fd) close(fd);
        server.free_slots.push_back(slot);
        return;
    }
    ssh_set_blocking(c.session, 0);
    std::memset(&c.server_callbacks, 0, sizeof c.server_callbacks);
    c.server_callbacks.userdata = userdata_of(slot);
    c.server_callbacks.auth_none_function = on_auth_none;
    c.server_callbacks.channel_open_request_session_function = on_session_channel;
    ssh_callbacks_init(&c.server_callbacks);
    ssh_set_server_callbacks(c.session, &c.server_callbacks);
    ssh_set_auth_methods(c.session, SSH_AUTH_METHOD_NONE);
    ssh_set_message_callback(c.session, on_message, userdata_of(slot));
    c.fd = fd;
    c.address = peer;
    c.state = phase::handshake;
    c.deadline_ms = now_ms() + server.limits.handshake_ms;
    server.handshakes.push_back(slot);
    ++server.counts.handshakes;
    ++server.counts.connections;
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = token_of(slot);
    epoll_ctl(server.epoll_fd, EPOLL_CTL_ADD, fd, &event);
    drive(slot, 0);  // our banner goes out at once
}

void pause_listener(bool pause) {
    if (server.listener_paused == pause) return;
    server.listener_paused = pause;
    epoll_event event {};
    event.events = pause ? 0u : EPOLLIN;
    event.data.u64 = LISTENER_TOKEN;
    epoll_ctl(server.epoll_fd, EPOLL_CTL_MOD, server.listen_fd, &event);
}

void accept_waiting() {
    for (int i = 0; i < ACCEPTS_PER_EVENT; ++i) {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        const int fd = accept4(server.listen_fd, reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pause_listener(true);
                server.listener_resume_ms = now_ms() + ACCEPT_PAUSE_MS;
            }
            return;
        }
        accept_one(fd, address);
    }
}

}  // namespace

bool ssh_server_start(int epoll_fd, int listen_fd, ssh_key host_key, const ssh_server_limits& limits,
                      const ssh_viewer_hooks& hooks) {
    server.epoll_fd = epoll_fd;
    server.listen_fd = listen_fd;
    server.limits = limits;
    server.hooks = hooks;
    server.bind = ssh_bind_new();
    if (server.bind == nullptr) return false;
    // Only what is set here counts: no system-wide server configuration.
    bool no_config = false;
    ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no_config);
    const int quiet = SSH_LOG_NOLOG;
    ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet);
    if (ssh_bind_options_set(server.bind, SSH_BIND_OPTIONS_IMPORT_KEY, host_key) != SSH_OK) {
        std::fprintf(stderr, "beertv-channel: libssh did not take the host key: %s\n", ssh_get_error(server.bind));
        return false;
    }
    const int total = std::max(1, limits.max_connections);
    server.connections.assign(size_t(total), connection {});
    server.free_slots.clear();
    for (int slot = total - 1; slot >= 0; --slot) server.free_slots.push_back(slot);
    server.handshakes.reserve(size_t(limits.max_handshakes) + 1);
    server.dirty.reserve(size_t(total));
    server.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.u64 = WAKE_TOKEN;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, server.wake_fd, &event);
    event.data.u64 = LISTENER_TOKEN;
    epoll_ctl(epoll_fd, EPOLL_CTL_ADD, listen_fd, &event);
    return true;
}

bool ssh_server_owns(uint64_t epoll_data) { return (epoll_data & (0xffffffffull << 32)) == SSH_EVENT_TAG; }

void ssh_server_event(uint64_t epoll_data, uint32_t events) {
    driving_scope busy;
    if (epoll_data == LISTENER_TOKEN) {
        accept_waiting();
    } else if (epoll_data == WAKE_TOKEN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = read(server.wake_fd, &count, sizeof count);
        settle_all();
    } else {
        const uint32_t slot = static_cast<uint32_t>(epoll_data);
        if (slot < server.connections.size()) drive(static_cast<int>(slot), events);
    }
}

void ssh_server_tick(int64_t) {
    driving_scope busy;
    const int64_t now = now_ms();
    while (!server.handshakes.empty() && server.connections[size_t(server.handshakes.front())].deadline_ms <= now) {
        ++server.counts.handshakes_expired;
        tear_down(server.handshakes.front());
    }
    for (size_t slot = 0; slot < server.connections.size(); ++slot) {
        connection& c = server.connections[slot];
        if (c.state == phase::closing && c.deadline_ms <= now) tear_down(static_cast<int>(slot));
    }
    if (server.listener_paused && now >= server.listener_resume_ms) pause_listener(false);
    settle_all();
}

void ssh_server_stop() {
    for (size_t slot = 0; slot < server.connections.size(); ++slot) tear_down(static_cast<int>(slot));
    if (server.listen_fd >= 0) {
        epoll_ctl(server.epoll_fd, EPOLL_CTL_DEL, server.listen_fd, nullptr);
        close(server.listen_fd);
        server.listen_fd = -1;
    }
    if (server.wake_fd >= 0) {
        close(server.wake_fd);
        server.wake_fd = -1;
    }
    if (server.bind != nullptr) {
        ssh_bind_free(server.bind);
        server.bind = nullptr;
    }
}

const ssh_server_counts& ssh_server_counts_now() { return server.counts; }

int ssh_viewer_room(int slot) {
    connection& c = server.connections[size_t(slot)];
    if (c.state != phase::viewing || c.channel == nullptr) return 0;
    if (!flush_output(c)) {
        c.waiting_for_room = true;
        set_output_interest(c, slot, true);
        wake_if_needed();
        return 0;
    }
    const uint32_t window = ssh_channel_window_size(c.channel);
    const int room = static_cast<int>(std::min<uint32_t>(window, SEND_BUDGET));
    if (room == 0) c.waiting_for_room = true;  // the peer's window reopens with a message we read
    return room;
}

int ssh_viewer_send(int slot, const char* bytes, int count) {
    connection& c = server.connections[size_t(slot)];
    if (c.state != phase::viewing || c.channel == nullptr || count <= 0) return 0;
    const int sent = ssh_channel_write(c.channel, bytes, static_cast<uint32_t>(count));
    if (sent < 0) {
        c.peer_gone = true;
        mark_dirty(slot);
        wake_if_needed();
        return 0;
    }
    if (!flush_output(c)) set_output_interest(c, slot, true);
    wake_if_needed();
    return sent;
}

void ssh_viewer_close(int slot) {
    connection& c = server.connections[size_t(slot)];
    if (c.state == phase::free || c.state == phase::closing) return;
    if (c.state == phase::handshake) remove_handshake(slot);
    c.viewer = nullptr;
    c.state = phase::closing;
    c.deadline_ms = now_ms() + CLOSING_MS;
    if (c.channel != nullptr) {
        ssh_channel_request_send_exit_status(c.channel, 0);
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
    }
    // The peer closes once it has read the goodbye; closing first could
    // throw away what it has not read yet.
    set_output_interest(c, slot, !flush_output(c));
    if (c.peer_gone) mark_dirty(slot);
    wake_if_needed();
}
