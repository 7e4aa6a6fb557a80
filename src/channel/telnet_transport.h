// Viewers over telnet: the listening sockets, one record per connection in
// a pool of fixed size, the protocol's opening, and the window size or a
// short wait for it before the show starts.
#pragma once
#include <cstdint>
#include <vector>

#include "channel/peer_address.h"
#include "channel/telnet_protocol.h"
#include "channel/viewer.h"

// Takes the listening sockets (already bound); false when the event loop
// would not take them. The connections accepted go round the event loops
// (event_loops.h), this one among them.
bool open_telnet_transport(const std::vector<int>& listeners, uint32_t max_connections);
// On each other event loop: its own connections, handed over by the first.
bool open_telnet_connections(uint32_t max_connections);
// How long a client that negotiates nothing waits for the show.
inline constexpr int64_t TELNET_WINDOW_WAIT_MS = 750;
// Each connection's send buffer: small, so a stalled viewer holds little
// and, reading again, soon reaches the air.
inline constexpr int TELNET_SEND_BUFFER_BYTES = 16384;

// A connection carried over to the channel's next program, beside its
// descriptor: who it is, where its client's telnet stands, its viewer.
struct carried_telnet {
    peer_address peer;
    telnet_parser parser;
    carried_viewer viewer;
};
// Gives each connection to `give`; false as soon as give fails.
bool carry_telnet_connections(bool (*give)(int fd, const carried_telnet& carried));
// Once the next program has them all: each is forgotten here and its
// descriptor closed, the connection left open for the next program.
void forget_telnet_connections();
// In the next program, after open_telnet_transport: takes one carried over.
void adopt_telnet_connection(int fd, const carried_telnet& carried);
