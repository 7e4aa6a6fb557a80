/*
 * Joins telnet sockets to viewers: an accepted socket gets a record in its event loop's own pool,
 * and its viewer writes back through the room, send and close functions handed to it. Readiness
 * events find their record by tag; input passes through the telnet parser and reaches the viewer
 * as window size, start and keys. Calls into the viewer can end in telnet_close, which releases
 * the record, so code that goes on using it first compares the generation it noted. A loop's pool
 * and handler must be open before it takes connections.
 */
#include "channel/telnet_transport.h"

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
#include "channel/event_loops.h"
#include "channel/peer_address.h"
#include "channel/socket_send.h"
#include "channel/proxy_gate.h"
#include "channel/telnet_protocol.h"
#include "channel/viewer.h"

namespace {

// The viewer's transport keeps a plain pointer to this record as its context, so a record in use
// must stay at its address until telnet_close releases it.
struct telnet_connection {
    int fd = -1;
    uint32_t generation = 0;
    bool in_use = false;
    bool started = false;
    bool watching_output = false;
    bool carried_away = false;  // the next program has the connection
    viewer_id viewer;
    peer_address peer;
    telnet_parser parser;
    int64_t start_by_ms = 0;
};

// The loop's turns may each serve thousands of viewers.
constexpr int ACCEPTS_PER_WAKE = 512;

// Each event loop's own connections.
thread_local slot_pool<telnet_connection> connections;
thread_local int connection_handler = -1;
thread_local int next_loop = 0;  // the loop the next accepted connection goes to

// Bytes still in the socket's send queue are taken off the nominal buffer size: 6000 queued leave
// 16384 - 6000 = 10384. A failed ioctl reads as no room.
size_t telnet_room(void* context) {
    auto& c = *static_cast<telnet_connection*>(context);
    int queued = 0;
    if (ioctl(c.fd, SIOCOUTQ, &queued) != 0) return 0;
    return queued >= TELNET_SEND_BUFFER_BYTES ? 0 : size_t(TELNET_SEND_BUFFER_BYTES - queued);
}

void watch_output(telnet_connection& c, bool on) {
    if (c.watching_output == on) return;
    c.watching_output = on;
    change_watch(c.fd, uint32_t(EPOLLIN) | (on ? uint32_t(EPOLLOUT) : 0u), connection_handler, slot_tag(connections, c));
}

// A short send turns on EPOLLOUT, through which on_connection later lets the viewer go on from
// where it stopped.
ptrdiff_t telnet_send(void* context, const char* bytes, size_t length) {
    auto& c = *static_cast<telnet_connection*>(context);
    bool short_of_room = false;
    const ptrdiff_t n = send_what_fits(c.fd, bytes, length, short_of_room);
    if (short_of_room) watch_output(c, true);
    return n;
}

void telnet_close(void* context) {
    auto& c = *static_cast<telnet_connection*>(context);
    unwatch(c.fd);
    if (c.carried_away) {
        close(c.fd);  // no shutdown: that would end the connection for the next program too
        release_slot(connections, c);
        return;
    }
    // What the viewer sent last is read, so the close does not reset the
    // connection and lose the last line on its way.
    char discard[TELNET_CHUNK_BYTES];
    // At most eight reads of 512 bytes, 4096 in all, so a client that keeps sending cannot hold up
    // the loop here.
    for (int i = 0; i < 8 && recv(c.fd, discard, sizeof discard, MSG_DONTWAIT) > 0; ++i) {
    }
    shutdown(c.fd, SHUT_WR);
    close(c.fd);
    release_slot(connections, c);
}

void start_viewer(telnet_connection& c) {
    if (c.started) return;
    // Set before the call, because viewer_start may close the connection and give the record up.
    c.started = true;
    viewer_start(c.viewer);
}

void read_from(telnet_connection& c) {
    unsigned char bytes[TELNET_CHUNK_BYTES];
    const ssize_t n = recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // Zero bytes is the client's orderly end; it and the remaining errors end the viewer alike.
    if (n <= 0) return viewer_gone(c.viewer);
    telnet_input input;
    read_telnet(c.parser, bytes, size_t(n), input);
    const uint32_t generation = c.generation;
    if (input.reply_length > 0) send(c.fd, input.replies.data(), input.reply_length, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The size goes in before the start, so the viewer's first picture is chosen for the real
    // window.
    if (input.window_told) viewer_window(c.viewer, input.columns, input.rows);
    if (c.generation != generation) return;
    // A client that refuses to tell its size starts too, with 0 x 0, which the viewer takes for a
    // terminal of the usual size.
    if (input.window_told || input.window_refused) start_viewer(c);
    if (c.generation != generation) return;
    // The viewer leaves on Ctrl-C, so telnet's interrupt is passed on as that key, and other keys
    // in the chunk no longer matter.
    if (input.interrupt) {
        static constexpr unsigned char CTRL_C = 3;
        viewer_keys(c.viewer, &CTRL_C, 1);
        return;
    }
    if (input.key_count > 0) viewer_keys(c.viewer, input.keys.data(), input.key_count);
}

void on_connection(uint64_t tag, uint32_t events) {
    telnet_connection* c = slot_of_tag(connections, tag);
    if (c == nullptr) return;
    const uint32_t generation = c->generation;
    // With input still waiting, a hang-up is left to read_from, so the client's last bytes are
    // handled first.
    if ((events & (EPOLLERR | EPOLLHUP)) != 0 && (events & EPOLLIN) == 0) return viewer_gone(c->viewer);
    if ((events & EPOLLIN) != 0) read_from(*c);
    if (c->generation != generation || !c->in_use) return;
    if ((events & EPOLLOUT) != 0) {
        // Turned off before the viewer is served: serving may fill the socket again and turn the
        // watch back on, which the opposite order would undo.
        watch_output(*c, false);
        viewer_writable(c->viewer);
    }
}

viewer_transport telnet_transport_of(telnet_connection& c) {
    viewer_transport transport;
    transport.context = &c;
    transport.room = telnet_room;
    transport.send = telnet_send;
    transport.close = telnet_close;
    return transport;
}

void set_up_connection(int fd, const peer_address& peer) {
    const int send_buffer = TELNET_SEND_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    // The result is used unchecked, so callers must first have seen that the pool is not full.
    telnet_connection& c = *take_slot(connections);
    const uint32_t generation = c.generation;
    c.fd = fd;
    c.peer = peer;
    c.start_by_ms = monotonic_ms() + TELNET_WINDOW_WAIT_MS;
    if (!watch(fd, EPOLLIN, connection_handler, slot_tag(connections, c))) {
        close(fd);
        release_slot(connections, c);
        return;
    }
    send(fd, TELNET_OPENING, sizeof TELNET_OPENING, MSG_NOSIGNAL | MSG_DONTWAIT);
    // The record is filled in and watched by now because open_viewer may refuse the viewer, and
    // then sends its line and closes through telnet_close before it returns.
    c.viewer = open_viewer(telnet_transport_of(c), peer);
    // A telnet client answers DO NAWS at once, and often its window size is
    // here already: read it now rather than a turn of the loop later.
    if (c.in_use && c.generation == generation) read_from(c);
}

void take_connection_here(int fd, const peer_address& peer) {
    if (slot_pool_full(connections)) {
        send(fd, CHANNEL_FULL_LINE, sizeof CHANNEL_FULL_LINE - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        count_refused_viewer();
        return;
    }
    set_up_connection(fd, peer);
}

// Accepted connections go round the loops; one whose inbox is full (a
// crowd joining faster than it takes them) leaves its turn to this one.
void take_connection(int fd, const peer_address& peer) {
    // With three loops the turns go 1, 2, 0, 1 and so on; 0 means this loop keeps the connection.
    next_loop = (next_loop + 1) % event_loop_count();
    if (next_loop == 0 || !hand_connection(next_loop, fd, peer)) take_connection_here(fd, peer);
}

void telnet_housekeeping(int64_t now_ms) {
    for (telnet_connection& c : connections.slots)
        if (c.in_use && !c.started && now_ms >= c.start_by_ms) start_viewer(c);
}

}  // namespace

bool open_telnet_connections(uint32_t max_connections) {
    open_slot_pool(connections, max_connections);
    connection_handler = add_ready_handler(on_connection);
    take_handed_connections(take_connection_here);
    return connection_handler >= 0 && add_housekeeping(telnet_housekeeping);
}

bool open_telnet_transport(const std::vector<int>& listeners, uint32_t max_connections) {
    // The pool and handler come first, since take_connection relies on both as soon as the accept
    // loop runs.
    if (!open_telnet_connections(max_connections)) return false;
    accept_settings settings;
    settings.accepts_per_wake = ACCEPTS_PER_WAKE;
    settings.take = take_connection;
    settings.no_descriptor_line = CHANNEL_FULL_LINE;
    settings.refused = count_refused_viewer;
    return open_accept_loop(listeners, settings);
}

// Nothing is closed or marked here, so after a failed give the connections are still served by
// this program. Records whose viewer is already gone are passed over.
bool carry_telnet_connections(bool (*give)(int fd, const carried_telnet& carried)) {
    carried_telnet carried;
    for (telnet_connection& c : connections.slots) {
        if (!c.in_use || !carry_viewer(c.viewer, carried.viewer)) continue;
        carried.peer = c.peer;
        carried.parser = c.parser;
        if (!give(c.fd, carried)) return false;
    }
    return true;
}

void forget_telnet_connections() {
    for (telnet_connection& c : connections.slots) {
        if (!c.in_use) continue;
        // Must be set before forget_viewer, which calls telnet_close on its way, where the flag
        // prevents the shutdown.
        c.carried_away = true;
        forget_viewer(c.viewer);
    }
}

void adopt_telnet_connection(int fd, const carried_telnet& carried) {
    if (slot_pool_full(connections)) {
        close(fd);
        return;
    }
    telnet_connection& c = *take_slot(connections);
    const uint32_t generation = c.generation;
    c.fd = fd;
    c.peer = carried.peer;
    c.parser = carried.parser;
    // Keeps read_from and the housekeeping from starting a viewer that adopt_viewer starts itself.
    // One not yet started gets a fresh 750 ms wait. No opening is sent, as the carried parser
    // continues the old negotiation.
    c.started = carried.viewer.started;
    c.start_by_ms = monotonic_ms() + TELNET_WINDOW_WAIT_MS;
    if (!watch(fd, EPOLLIN, connection_handler, slot_tag(connections, c))) {
        close(fd);
        release_slot(connections, c);
        return;
    }
    c.viewer = adopt_viewer(telnet_transport_of(c), c.peer, carried.viewer);
    if (c.in_use && c.generation == generation) read_from(c);
}
