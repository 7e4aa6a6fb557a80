// What the telnet and the ssh transport share in taking connections from
// their listening sockets.
#pragma once
#include <cstdint>

// With no descriptor or memory left for a new connection, the listeners rest
// this long, the clients waiting in the backlog, instead of waking the loop
// for ever.
inline constexpr int64_t ACCEPT_PAUSE_MS = 250;
