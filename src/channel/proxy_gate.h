// Connections from the balancers named with --proxy-from wait here for the
// PROXY header that names their client, before any transport sees them:
// the header is required from those addresses and never guessed at. A
// connection whose header is broken, or not complete within the wait, is
// closed without a byte; the balancer's own checks (no client named) get
// one line saying how the channel is and are closed, never counted as
// viewers. Everyone else goes straight to the transports, and whatever they
// send is input like any other.
//
// At most PROXY_GATE_MAX_WAITING connections wait at once (a new one pushes
// the oldest out); nothing is buffered: the header is peeked at in the
// socket and taken off it whole once complete.
#pragma once
#include <cstdint>
#include <vector>

#include "channel/peer_address.h"

inline constexpr int64_t PROXY_HEADER_WAIT_MS = 1000;
inline constexpr uint32_t PROXY_GATE_MAX_WAITING = 256;

// false when the event loop would not take the gate.
bool open_proxy_gate(const std::vector<address_range>& balancers);
bool from_balancer(const peer_address& peer);

// Where a connection goes once its header named the client; it then owns fd.
using proxy_passage = void (*)(int fd, const peer_address& client);
// Takes fd (non-blocking, from a balancer) and calls pass, or closes it.
void await_proxy_header(int fd, proxy_passage pass);

// The line a balancer's check gets (the channel on the air, or draining).
void set_proxy_check_answer(const char* line);

struct proxy_gate_counts {
    uint64_t passed = 0;
    uint64_t checks = 0;      // the balancer's own connections, answered
    uint64_t refused = 0;     // a broken or forged header, or none before the end of the connection
    uint64_t expired = 0;     // no whole header within the wait
    uint64_t pushed_out = 0;  // the oldest waiting one, for a newer one
    uint32_t waiting = 0;
};
proxy_gate_counts current_proxy_gate_counts();
