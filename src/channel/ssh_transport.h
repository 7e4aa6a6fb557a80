// Viewers over ssh: libssh's server side driven from the channel's one
// event loop, one non-blocking session per connection, no thread and no
// process. A connection may only become a viewer or a listener: any user
// name is let in without a password or key, one session channel with a pty
// and a shell, or with an exec of SSH_SOUND_COMMAND, is accepted, and every
// other request (other commands, subsystems, forwarding of ports, agent or
// X11, a second channel) is refused. Connections still in their
// handshake are bounded in number, per address and in time, so half-open
// ones cannot crowd viewers out; once a shell is asked for, the connection
// is a viewer like any other (viewer.h) and the viewers' limits apply.
#pragma once
#include <libssh/libssh.h>

#include <cstdint>
#include <vector>

#include "channel/viewer_pool.h"

struct ssh_limits {
    uint32_t max_viewers = DEFAULT_MAX_VIEWERS;
    uint32_t handshakes_per_address = DEFAULT_PER_ADDRESS_LIMIT;  // in progress at once
    int ipv6_prefix_bits = DEFAULT_IPV6_PREFIX_BITS;  // what counts as one address
};

// Connections not yet viewing, at most; a new one beyond this pushes the
// oldest out, which has had the most of its time, so a flood delays
// viewers instead of locking them out.
inline constexpr uint32_t SSH_MAX_HANDSHAKES = 64;
// The smallest maximum packet a viewer's client may ask for: below it a
// picture would go out in dozens of packets.
inline constexpr uint32_t SSH_MIN_PEER_PACKET_BYTES = 1024;
// The one command a connection may run instead of a shell: the air's sound
// as an Ogg stream on its standard output (sound_air.h).
inline constexpr char SSH_SOUND_COMMAND[] = "sound";
inline constexpr char SSH_SOUND_NOT_READY_LINE[] = "beertv-channel: the sound is still being made; try again in a few seconds\n";
inline constexpr char SSH_SOUND_FULL_LINE[] = "beertv-channel: the channel is full; try again later\n";
// From accept to the shell request.
inline constexpr int64_t SSH_HANDSHAKE_MS = 10'000;
// What a connection holds unsent, socket and libssh together, about: small,
// so a stalled viewer costs little and, reading again, soon reaches the air.
inline constexpr int SSH_SEND_BUFFER_BYTES = 16384;

// Takes the listening sockets (already bound) and the host key (kept for
// the process's life); false with a message on standard error when libssh
// or the event loop would not take them.
bool open_ssh_transport(const std::vector<int>& listeners, ssh_key host_key, const ssh_limits& limits);

struct ssh_counts {
    uint64_t accepted = 0;
    uint64_t viewing = 0;             // connections that asked for a shell
    uint64_t handshakes_expired = 0;  // out of time
    uint64_t handshakes_pushed_out = 0;
    uint64_t turned_away = 0;  // too many from one address, or no slot
    uint64_t refused_requests = 0;
    uint32_t handshakes = 0;  // in progress now
    uint32_t viewers = 0;     // watching now
};
ssh_counts current_ssh_counts();
