// Viewers over ssh: libssh's server side driven from the channel's epoll
// loop, one non-blocking session per connection, no thread and no process.
// A connection may only become a viewer: any user name is let in without a
// password or key, one session channel with a pty and a shell is accepted,
// and every other request (exec, subsystem, forwarding of ports, agent or X11)
// is refused. Connections still in their handshake are bounded in number,
// per address and in time, so half-open ones cannot crowd viewers out.
#pragma once
#include <libssh/libssh.h>

#include <cstdint>

struct ssh_server_limits {
    int max_connections = 1000;  // viewers and handshakes together
    int max_handshakes = 64;     // connections not yet viewing
    int per_address = 16;        // handshakes from one address
    int handshake_ms = 10000;    // from accept to the shell request
};

// What a connection that became a viewer tells the viewer side, and what
// the viewer side answers through ssh_viewer_* below. Called from the
// server's own event handling, never from inside libssh.
struct ssh_viewer_hooks {
    void* context = nullptr;
    // A shell was accepted; the pty's size, or 0x0 for none. Returns the
    // viewer's own handle, or null when it was not taken (the connection
    // is then closed).
    void* (*begin)(void* context, int connection, int columns, int rows) = nullptr;
    void (*window)(void* context, void* viewer, int columns, int rows) = nullptr;
    // Bytes the viewer typed, in bounded amounts.
    void (*keys)(void* context, void* viewer, const unsigned char* bytes, int count) = nullptr;
    // There is room to send again after ssh_viewer_room said 0.
    void (*writable)(void* context, void* viewer) = nullptr;
    // The connection has gone (peer closed, error, or ssh_viewer_close done).
    void (*gone)(void* context, void* viewer) = nullptr;
};

struct ssh_server_counts {
    uint64_t accepted = 0, viewers_begun = 0, handshakes_expired = 0, handshakes_evicted = 0,
             refused_requests = 0, turned_away = 0;
    int handshakes = 0, connections = 0;
};

// Takes the listening socket (non-blocking) and the host key (kept by the
// caller for the server's life); registers with the epoll set. The hooks
// are copied. False with a message on standard error when libssh refuses.
bool ssh_server_start(int epoll_fd, int listen_fd, ssh_key host_key, const ssh_server_limits& limits,
                      const ssh_viewer_hooks& hooks);
// Every epoll event whose data.u64 has this tag in its high 32 bits goes to
// ssh_server_event.
inline constexpr uint64_t SSH_EVENT_TAG = 0x55480000ull << 32;
bool ssh_server_owns(uint64_t epoll_data);
void ssh_server_event(uint64_t epoll_data, uint32_t events);
// Ends handshakes past their time; call a few times a second.
void ssh_server_tick(int64_t now_ms);
// Closes every connection at once (the listener too), for shutting down.
void ssh_server_stop();
const ssh_server_counts& ssh_server_counts_now();

// The transport a viewer writes through: how much it can send now without
// anything piling up, sending (never more than the room), and closing after
// what was sent has gone out.
int ssh_viewer_room(int connection);
int ssh_viewer_send(int connection, const char* bytes, int count);
void ssh_viewer_close(int connection);
