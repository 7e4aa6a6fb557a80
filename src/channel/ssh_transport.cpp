#include "channel/ssh_transport.h"

#include <libssh/callbacks.h>
#include <libssh/server.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "channel/connection_listener.h"
#include "channel/event_loop.h"
#include "channel/peer_address.h"
#include "channel/proxy_gate.h"
#include "channel/sound_air.h"
#include "channel/viewer.h"

namespace {

// Room kept for libssh's framing of what is sent (length, padding, tag),
// so what it frames still fits the send buffer.
constexpr int PACKET_OVERHEAD_BYTES = 256;
// Typed bytes kept between two rounds of handling: far more than anyone
// types in a moment; the rest is dropped.
constexpr int KEY_BUFFER_BYTES = 64;
// A closing connection gets this long to hand over its last bytes and be
// closed by the peer.
constexpr int64_t CLOSING_MS = 3000;
constexpr int ACCEPTS_PER_WAKE = 64;
// Requests refused in a row before the connection is dropped, and how fast
// that allowance comes back (a keep-alive every few seconds never runs out).
constexpr int REFUSAL_ALLOWANCE = 32;
constexpr int64_t REFUSAL_REFILL_MS = 1000;
// How long the channel's end waits for ssh clients to close after their goodbye.
constexpr int64_t EXIT_GRACE_MS = 1000;

enum class phase : uint8_t { handshake, viewing, closing };

struct ssh_connection {
    bool in_use = false;
    uint32_t generation = 0;
    phase state = phase::handshake;
    int fd = -1;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    viewer_id viewer;
    bool has_viewer = false;
    // Or the connection carries the sound (an exec of SOUND_COMMAND).
    bool sound_requested = false;
    bool has_listener = false;
    uint64_t listener = 0;
    peer_address address;
    int64_t deadline_ms = 0;  // end of the handshake, or of the closing
    bool key_exchange_done = false;
    bool authenticated = false;
    bool has_pty = false;
    bool shell_requested = false;
    bool size_changed = false;
    bool peer_gone = false;
    bool waiting_for_room = false;
    bool watching_output = false;
    bool dirty = false;
    int columns = 0, rows = 0;
    int refusal_allowance = REFUSAL_ALLOWANCE;
    int64_t refusals_counted_ms = 0;
    int key_count = 0;
    unsigned char keys[KEY_BUFFER_BYTES];
    ssh_server_callbacks_struct server_callbacks;
    ssh_channel_callbacks_struct channel_callbacks;
};

ssh_bind bind_settings = nullptr;
ssh_limits limits;
slot_pool<ssh_connection> connections;
std::vector<uint32_t> handshakes;  // connections in their handshake, oldest first
std::vector<uint32_t> dirty;       // connections with news from inside libssh
int connection_handler = -1;
int wake_handler = -1;
int wake_fd = -1;
bool handling = false;  // inside our own handlers: news is settled before they return
ssh_counts counts;
ssh_counts counts_at_last_status;
int64_t next_status_ms = 0;

uint32_t index_of(const ssh_connection& c) { return slot_index(connections, c); }
void* userdata_of(const ssh_connection& c) { return const_cast<ssh_connection*>(&c); }
ssh_connection& connection_of(void* userdata) { return *static_cast<ssh_connection*>(userdata); }

// News from inside libssh's callbacks is only noted here; it is acted on
// once libssh has returned, so no viewer code ever runs inside libssh.
void note(ssh_connection& c) {
    if (c.dirty) return;
    c.dirty = true;
    dirty.push_back(index_of(c));
}

// News noted while the viewer side was sending waits for the loop's next round.
void wake_if_needed() {
    if (handling || dirty.empty()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
}

struct handling_scope {
    bool was = handling;
    handling_scope() { handling = true; }
    ~handling_scope() { handling = was; }
};

int on_channel_data(ssh_session, ssh_channel, void* data, uint32_t length, int, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (uint32_t i = 0; i < length && c.key_count < KEY_BUFFER_BYTES; ++i) c.keys[c.key_count++] = bytes[i];
    if (length > 0) note(c);
    return int(length);  // all taken, so libssh keeps the peer's window open
}

// Only the channel's close ends a viewer: the end of its input (ssh -n, a
// pipe) still wants the pictures.
void on_channel_close(ssh_session, ssh_channel, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    c.peer_gone = true;
    note(c);
}

int on_pty_request(ssh_session, ssh_channel, const char*, int width, int height, int, int, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    if (c.shell_requested) return -1;
    c.has_pty = true;
    c.columns = std::clamp(width, 0, 0xffff);
    c.rows = std::clamp(height, 0, 0xffff);
    return 0;
}

int on_window_change(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    if (!c.has_pty) return -1;
    c.columns = std::clamp(width, 0, 0xffff);
    c.rows = std::clamp(height, 0, 0xffff);
    c.size_changed = true;
    note(c);
    return 0;
}

// What libssh 0.10 keeps at the start of a channel's record, as far as the
// peer's maximum packet: it has no call that tells a server that size.
struct libssh_channel_start {
    ssh_session session;
    uint32_t local_channel, local_window;
    int local_eof;
    uint32_t local_maxpacket, remote_channel, remote_window;
    int remote_eof;
    uint32_t remote_maxpacket;
};

// The largest packet the peer takes, read where libssh keeps it once the two
// fields it does report (the session, the window) are found where expected;
// 0 when they are not (another libssh), and then nothing is assumed.
uint32_t peer_max_packet(ssh_channel channel) {
    libssh_channel_start start;
    std::memcpy(&start, static_cast<const void*>(channel), sizeof start);
    if (start.session != ssh_channel_get_session(channel) || start.remote_window != ssh_channel_window_size(channel))
        return 0;
    return start.remote_maxpacket;
}

// Cut into packets smaller than SSH_MIN_PEER_PACKET_BYTES, one picture costs
// dozens of packets (and libssh cannot write at all to a peer that takes 10
// bytes): such a client is turned away before it views or listens.
bool turned_away_for_tiny_packets(ssh_connection& c, ssh_channel channel) {
    const uint32_t max_packet = peer_max_packet(channel);
    if (max_packet == 0 || max_packet >= SSH_MIN_PEER_PACKET_BYTES) return false;
    ++counts.turned_away;
    c.peer_gone = true;
    note(c);
    return true;
}

int on_shell_request(ssh_session, ssh_channel channel, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    if (c.shell_requested) return 1;
    if (turned_away_for_tiny_packets(c, channel)) return 1;
    c.shell_requested = true;
    note(c);
    return 0;
}

// `ssh host sound`: the air's sound on the session's output instead of the
// television; every other command is refused.
int on_exec_request(ssh_session, ssh_channel channel, const char* command, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    if (c.shell_requested || c.sound_requested || std::strcmp(command, SSH_SOUND_COMMAND) != 0) {
        ++counts.refused_requests;
        return 1;
    }
    if (turned_away_for_tiny_packets(c, channel)) return 1;
    c.sound_requested = true;
    note(c);
    return 0;
}

// Public viewing: any user, no password, no key.
int on_auth_none(ssh_session, const char*, void* userdata) {
    connection_of(userdata).authenticated = true;
    return SSH_AUTH_SUCCESS;
}

// The one session channel a viewer needs; a second is refused, so one
// connection is never more than one viewer.
ssh_channel on_session_channel(ssh_session session, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    if (!c.authenticated || c.channel != nullptr) {
        ++counts.refused_requests;
        return nullptr;
    }
    c.channel = ssh_channel_new(session);
    if (c.channel == nullptr) return nullptr;
    std::memset(&c.channel_callbacks, 0, sizeof c.channel_callbacks);
    c.channel_callbacks.userdata = userdata;
    c.channel_callbacks.channel_data_function = on_channel_data;
    c.channel_callbacks.channel_close_function = on_channel_close;
    c.channel_callbacks.channel_pty_request_function = on_pty_request;
    c.channel_callbacks.channel_shell_request_function = on_shell_request;
    c.channel_callbacks.channel_exec_request_function = on_exec_request;
    c.channel_callbacks.channel_pty_window_change_function = on_window_change;
    ssh_callbacks_init(&c.channel_callbacks);
    ssh_set_channel_callbacks(c.channel, &c.channel_callbacks);
    return c.channel;
}

// Everything the callbacks above do not take ends here with libssh's
// refusal: other channels (port forwarding,
// agent, X11), global requests (remote forwarding), other channel requests
// (exec, subsystem, env, X11, agent).
// Each refusal is a reply; a peer that asks without end while not reading
// would pile them up, so its allowance is small and refills slowly.
int on_other_message(ssh_session, ssh_message message, void* userdata) {
    ssh_connection& c = connection_of(userdata);
    const int type = ssh_message_type(message);
    // A client that offers a password or a key before trying none is let in
    // all the same; what it offered is neither checked nor kept.
    if (type == SSH_REQUEST_AUTH && !c.authenticated) {
        c.authenticated = true;
        ssh_message_auth_reply_success(message, 0);
        return 0;
    }
    if (type == SSH_REQUEST_CHANNEL_OPEN || type == SSH_REQUEST_CHANNEL || type == SSH_REQUEST_GLOBAL)
        ++counts.refused_requests;
    const int64_t now = monotonic_ms();
    const int64_t refilled = (now - c.refusals_counted_ms) / REFUSAL_REFILL_MS;
    if (refilled > 0) {
        c.refusal_allowance = int(std::min<int64_t>(REFUSAL_ALLOWANCE, c.refusal_allowance + refilled));
        c.refusals_counted_ms += refilled * REFUSAL_REFILL_MS;
    }
    if (c.refusal_allowance == 0) {
        c.peer_gone = true;
        note(c);
    } else {
        --c.refusal_allowance;
    }
    return 1;
}

void watch_output(ssh_connection& c, bool on) {
    if (c.watching_output == on) return;
    c.watching_output = on;
    change_watch(c.fd, uint32_t(EPOLLIN) | (on ? uint32_t(EPOLLOUT) : 0u), connection_handler, slot_tag(connections, c));
}

// Hands libssh's buffered output to the socket; true when none is left.
bool flush_output(ssh_connection& c) { return ssh_blocking_flush(c.session, 0) == SSH_OK; }

void leave_handshakes(ssh_connection& c) {
    const uint32_t index = index_of(c);
    handshakes.erase(std::remove(handshakes.begin(), handshakes.end(), index), handshakes.end());
}

// The end of the connection, at once.
void release(ssh_connection& c) {
    if (!c.in_use) return;
    if (c.state == phase::handshake) leave_handshakes(c);
    unwatch(c.fd);
    if (c.channel != nullptr) ssh_channel_free(c.channel);
    ssh_disconnect(c.session);
    ssh_free(c.session);  // closes the socket
    release_slot(connections, c);
}

// The peer went: the viewer side hears of it and closes its viewer.
void peer_went(ssh_connection& c) {
    if (!c.in_use) return;
    if (c.has_viewer) {
        const uint32_t generation = c.generation;
        viewer_gone(c.viewer);
        if (c.generation != generation) return;
    }
    if (c.has_listener) {
        const uint32_t generation = c.generation;
        sound_listener_gone(c.listener);
        if (c.generation != generation) return;
    }
    release(c);
}

size_t ssh_room(void* context) {
    ssh_connection& c = *static_cast<ssh_connection*>(context);
    if (c.state != phase::viewing || c.channel == nullptr) return 0;
    if (!flush_output(c)) {
        c.waiting_for_room = true;
        watch_output(c, true);
        wake_if_needed();
        return 0;
    }
    int queued = 0;
    if (ioctl(c.fd, SIOCOUTQ, &queued) != 0) return 0;
    const int free_bytes = SSH_SEND_BUFFER_BYTES - PACKET_OVERHEAD_BYTES - queued;
    const uint32_t window = ssh_channel_window_size(c.channel);
    const size_t room = free_bytes <= 0 ? 0 : std::min<size_t>(size_t(free_bytes), window);
    // A full socket is tried again with the next picture; a closed window
    // reopens with a message from the peer, which wakes the viewer.
    if (room == 0) c.waiting_for_room = true;
    wake_if_needed();
    return room;
}

ptrdiff_t ssh_send(void* context, const char* bytes, size_t length) {
    ssh_connection& c = *static_cast<ssh_connection*>(context);
    if (c.state != phase::viewing || c.channel == nullptr) return -1;
    if (c.peer_gone) return -1;
    const size_t room = ssh_room(context);
    const size_t taken = std::min(room, length);
    if (taken == 0) return 0;
    const int sent = ssh_channel_write(c.channel, bytes, uint32_t(taken));
    if (sent < 0) return -1;
    // Nothing taken while the keys are being renewed: the next round of
    // input, which finishes that, wakes the viewer.
    if (sent == 0) c.waiting_for_room = true;
    if (!flush_output(c)) watch_output(c, true);
    wake_if_needed();
    return sent;
}

// The viewer side is done with the connection: the goodbye it sent goes out,
// then the channel is closed as a shell's would be, and the peer, having read
// everything, closes the connection (or the time runs out).
void ssh_close(void* context) {
    ssh_connection& c = *static_cast<ssh_connection*>(context);
    if (!c.in_use || c.state == phase::closing) return;
    if (c.state == phase::handshake) leave_handshakes(c);
    c.has_viewer = false;
    c.has_listener = false;
    c.state = phase::closing;
    c.deadline_ms = monotonic_ms() + CLOSING_MS;
    if (c.peer_gone) return release(c);
    if (c.channel != nullptr) {
        ssh_channel_request_send_exit_status(c.channel, 0);
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
    }
    watch_output(c, !flush_output(c));
    if (c.peer_gone) note(c);
    wake_if_needed();
}

void begin_viewing(ssh_connection& c) {
    leave_handshakes(c);
    c.state = phase::viewing;
    ++counts.viewing;
    viewer_transport transport;
    transport.context = &c;
    transport.room = ssh_room;
    transport.send = ssh_send;
    transport.close = ssh_close;
    const uint32_t generation = c.generation;
    const viewer_id id = open_viewer(transport, c.address);
    if (c.generation != generation || c.state != phase::viewing || !viewer_id_valid(id)) return;
    c.viewer = id;
    c.has_viewer = true;
    c.size_changed = false;
    if (c.has_pty) viewer_window(id, c.columns, c.rows);
    if (c.generation != generation || c.state != phase::viewing) return;
    viewer_start(id);
}

// The sound instead of the television; a listener the sound cannot take yet
// (still being coded, or too many) is told why on its error output.
void begin_listening(ssh_connection& c) {
    leave_handshakes(c);
    c.state = phase::viewing;
    stream_transport transport;
    transport.context = &c;
    transport.room = ssh_room;
    transport.send = ssh_send;
    transport.close = ssh_close;
    uint64_t id = 0;
    const listener_refusal refusal = open_sound_listener(transport, id);
    if (refusal == listener_refusal::none) {
        c.listener = id;
        c.has_listener = true;
        sound_listener_writable(id);  // the first pages at once
        return;
    }
    const char* line = refusal == listener_refusal::not_ready ? SSH_SOUND_NOT_READY_LINE : SSH_SOUND_FULL_LINE;
    if (c.channel != nullptr) ssh_channel_write_stderr(c.channel, line, uint32_t(std::strlen(line)));
    if (c.channel != nullptr) ssh_channel_request_send_exit_status(c.channel, 1);
    c.state = phase::closing;
    c.deadline_ms = monotonic_ms() + CLOSING_MS;
    if (c.channel != nullptr) {
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
    }
    watch_output(c, !flush_output(c));
}

// Acts on what libssh's callbacks noted, outside libssh.
void settle(ssh_connection& c) {
    c.dirty = false;
    if (!c.in_use) return;
    const uint32_t generation = c.generation;
    if (c.state == phase::handshake && c.shell_requested && !c.peer_gone) begin_viewing(c);
    if (c.state == phase::handshake && c.sound_requested && !c.peer_gone) begin_listening(c);
    if (c.generation != generation) return;
    if (c.state == phase::viewing && c.has_viewer && c.size_changed) {
        c.size_changed = false;
        viewer_window(c.viewer, c.columns, c.rows);
        if (c.generation != generation) return;
    }
    if (c.state == phase::viewing && c.has_viewer && c.key_count > 0) {
        unsigned char keys[KEY_BUFFER_BYTES];
        const int count = c.key_count;
        std::memcpy(keys, c.keys, size_t(count));
        c.key_count = 0;
        viewer_keys(c.viewer, keys, size_t(count));
        if (c.generation != generation) return;
    }
    c.key_count = 0;
    if (c.peer_gone) peer_went(c);
}

void settle_all() {
    // Settling can note more; the list is taken whole each time round.
    std::vector<uint32_t> batch;
    while (!dirty.empty()) {
        batch.swap(dirty);
        for (uint32_t index : batch) settle(connections.slots[index]);
        batch.clear();
    }
}

void drive(ssh_connection& c, uint32_t events) {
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
    if (rc == SSH_ERROR || (events & (EPOLLERR | EPOLLHUP)) != 0 ||
        (ssh_get_status(c.session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
        c.peer_gone = true;
        note(c);
        return;
    }
    const bool flushed = flush_output(c);
    watch_output(c, !flushed);
    if (flushed && c.waiting_for_room && c.state == phase::viewing && (c.has_viewer || c.has_listener) &&
        ssh_channel_window_size(c.channel) > 0) {
        c.waiting_for_room = false;
        if (c.has_viewer)
            viewer_writable(c.viewer);
        else
            sound_listener_writable(c.listener);
    }
}

void on_connection(uint64_t tag, uint32_t events) {
    ssh_connection* c = slot_of_tag(connections, tag);
    if (c == nullptr) return;
    handling_scope busy;
    drive(*c, events);
    settle_all();
}

void on_wake(uint64_t, uint32_t) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(wake_fd, &count, sizeof count);
    handling_scope busy;
    settle_all();
}

void accept_connection(int fd, const peer_address& peer) {
    ++counts.accepted;
    const peer_address counted = counted_address(peer, limits.ipv6_prefix_bits);
    uint32_t from_peer = 0;
    for (uint32_t index : handshakes)
        if (counted_address(connections.slots[index].address, limits.ipv6_prefix_bits).bytes == counted.bytes) ++from_peer;
    if (from_peer >= limits.handshakes_per_address) {
        ++counts.turned_away;
        close(fd);
        return;
    }
    if (handshakes.size() >= SSH_MAX_HANDSHAKES) {
        ++counts.handshakes_pushed_out;
        release(connections.slots[handshakes.front()]);
    }
    if (slot_pool_full(connections)) {
        ++counts.turned_away;
        close(fd);
        return;
    }
    const int send_buffer = SSH_SEND_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    ssh_session session = ssh_new();
    if (session == nullptr) {
        close(fd);
        return;
    }
    const int quiet = SSH_LOG_NOLOG;
    ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    if (ssh_bind_accept_fd(bind_settings, session, fd) != SSH_OK) {
        const bool session_has_fd = ssh_get_fd(session) == fd;
        ssh_free(session);
        if (!session_has_fd) close(fd);
        return;
    }
    ssh_connection& c = *take_slot(connections);
    const uint32_t index = index_of(c);
    c.state = phase::handshake;
    c.fd = fd;
    c.session = session;
    c.address = peer;
    c.deadline_ms = monotonic_ms() + SSH_HANDSHAKE_MS;
    c.refusals_counted_ms = c.deadline_ms - SSH_HANDSHAKE_MS;
    ssh_set_blocking(session, 0);
    std::memset(&c.server_callbacks, 0, sizeof c.server_callbacks);
    c.server_callbacks.userdata = userdata_of(c);
    c.server_callbacks.auth_none_function = on_auth_none;
    c.server_callbacks.channel_open_request_session_function = on_session_channel;
    ssh_callbacks_init(&c.server_callbacks);
    ssh_set_server_callbacks(session, &c.server_callbacks);
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_NONE);
    ssh_set_message_callback(session, on_other_message, userdata_of(c));
    handshakes.push_back(index);
    if (!watch(fd, EPOLLIN, connection_handler, slot_tag(connections, c))) {
        release(c);
        return;
    }
    drive(c, 0);  // our banner goes out at once
}

// Called from the accept loop or the balancers' gate, outside our own handlers.
void take_connection(int fd, const peer_address& peer) {
    handling_scope busy;
    accept_connection(fd, peer);
    settle_all();
}

// Beside the channel's own status line: what the ssh side turned away.
void print_ssh_status(int64_t now_ms) {
    if (next_status_ms == 0) next_status_ms = now_ms + STATUS_INTERVAL_MS;
    if (now_ms < next_status_ms) return;
    next_status_ms = now_ms + STATUS_INTERVAL_MS;
    const ssh_counts& was = counts_at_last_status;
    std::fprintf(stderr,
                 "beertv-channel: ssh: %zu handshakes in progress; in the last minute %llu connections, %llu became "
                 "viewers, %llu handshakes ran out of time, %llu were pushed out, %llu turned away, %llu requests "
                 "refused\n",
                 handshakes.size(), (unsigned long long)(counts.accepted - was.accepted),
                 (unsigned long long)(counts.viewing - was.viewing),
                 (unsigned long long)(counts.handshakes_expired - was.handshakes_expired),
                 (unsigned long long)(counts.handshakes_pushed_out - was.handshakes_pushed_out),
                 (unsigned long long)(counts.turned_away - was.turned_away),
                 (unsigned long long)(counts.refused_requests - was.refused_requests));
    counts_at_last_status = counts;
}

void ssh_housekeeping(int64_t now_ms) {
    handling_scope busy;
    print_ssh_status(now_ms);
    while (!handshakes.empty() && connections.slots[handshakes.front()].deadline_ms <= now_ms) {
        ++counts.handshakes_expired;
        release(connections.slots[handshakes.front()]);
    }
    for (ssh_connection& c : connections.slots)
        if (c.state == phase::closing && c.deadline_ms <= now_ms) release(c);
    settle_all();
}

// At the channel's end its viewers already have their closing line: their
// clients get a moment to read it and close as after a shell's end (so
// they exit cleanly), then every session still open is ended and freed.
void release_all_at_exit() {
    handling_scope busy;
    const int64_t deadline = monotonic_ms() + EXIT_GRACE_MS;
    std::vector<pollfd> closing;
    std::vector<uint32_t> closing_index;
    for (;;) {
        closing.clear();
        closing_index.clear();
        for (ssh_connection& c : connections.slots) {
            if (c.state != phase::closing) continue;
            closing.push_back({c.fd, POLLIN, 0});
            closing_index.push_back(index_of(c));
        }
        const int64_t left = deadline - monotonic_ms();
        if (closing.empty() || left <= 0) break;
        if (poll(closing.data(), closing.size(), int(std::min<int64_t>(left, 50))) <= 0) continue;
        for (size_t i = 0; i < closing.size(); ++i) {
            if (closing[i].revents == 0) continue;
            ssh_connection& c = connections.slots[closing_index[i]];
            drive(c, closing[i].revents & (POLLERR | POLLHUP) ? uint32_t(EPOLLHUP) : 0u);
        }
        settle_all();
    }
    for (ssh_connection& c : connections.slots) release(c);
    if (bind_settings != nullptr) ssh_bind_free(bind_settings);
    bind_settings = nullptr;
    ssh_finalize();
}

}  // namespace

bool open_ssh_transport(const std::vector<int>& listeners, ssh_key host_key, const ssh_limits& wanted) {
    limits = wanted;
    ssh_init();
    std::atexit(release_all_at_exit);
    bind_settings = ssh_bind_new();
    if (bind_settings == nullptr) return false;
    // Only what is set here counts: no system-wide server configuration.
    bool process_config = false;
    ssh_bind_options_set(bind_settings, SSH_BIND_OPTIONS_PROCESS_CONFIG, &process_config);
    const int quiet = SSH_LOG_NOLOG;
    ssh_bind_options_set(bind_settings, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet);
    if (ssh_bind_options_set(bind_settings, SSH_BIND_OPTIONS_IMPORT_KEY, host_key) != SSH_OK) {
        std::fprintf(stderr, "beertv-channel: libssh would not take the host key: %s\n", ssh_get_error(bind_settings));
        return false;
    }
    const uint32_t total = limits.max_viewers + SSH_MAX_HANDSHAKES;
    open_slot_pool(connections, total);
    handshakes.reserve(SSH_MAX_HANDSHAKES + 1);
    dirty.reserve(total);
    wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    connection_handler = add_ready_handler(on_connection);
    wake_handler = add_ready_handler(on_wake);
    if (wake_fd < 0 || connection_handler < 0 || wake_handler < 0 || !add_housekeeping(ssh_housekeeping) ||
        !watch(wake_fd, EPOLLIN, wake_handler, 0))
        return false;
    accept_settings settings;
    settings.accepts_per_wake = ACCEPTS_PER_WAKE;
    settings.take = take_connection;
    return open_accept_loop(listeners, settings);
}

ssh_counts current_ssh_counts() {
    ssh_counts now = counts;
    now.handshakes = uint32_t(handshakes.size());
    for (const ssh_connection& c : connections.slots) now.viewers += c.state == phase::viewing && c.has_viewer ? 1 : 0;
    return now;
}
