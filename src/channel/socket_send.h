// Sending on a non-blocking stream socket, as the transports that write to
// one themselves (telnet, http) do it.
#pragma once
#include <cstddef>

// Sends what the socket takes now, without blocking: the count taken (0 when
// it is full), or -1 when the connection is broken. short_of_room is set when
// it took less than offered, so the caller watches for room again.
ptrdiff_t send_what_fits(int fd, const char* bytes, size_t length, bool& short_of_room);
