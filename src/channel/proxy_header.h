// The PROXY protocol header (versions 1 and 2) that a TCP balancer puts
// before a connection's own bytes to say which client it carries. Reading it
// is pure: the caller peeks at what has arrived, and the header is either
// complete (its length is then taken off the stream), still arriving (with
// how many bytes must be there before it can say more), or not one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "channel/peer_address.h"

enum class proxy_outcome : uint8_t {
    incomplete,  // a header so far; wait for bytes_needed in all
    client,      // a connection for the client at source
    local,       // the balancer's own (a health check, or no address given)
    invalid,     // not a header, or one broken, forged or too long
};

struct proxy_header {
    proxy_outcome outcome = proxy_outcome::incomplete;
    size_t length = 0;        // client, local: the header's bytes
    size_t bytes_needed = 0;  // incomplete: at least this many before it can be read further
    peer_address source;      // client
    uint16_t source_port = 0;
};

// Version 1 is one text line of at most 107 bytes with its CRLF.
inline constexpr size_t PROXY_V1_MAX_BYTES = 107;
// Version 2: a 16-byte preamble and its address block with the balancer's
// extensions, which for a TCP client take a few hundred bytes at most; a
// longer one is refused rather than read without end.
inline constexpr size_t PROXY_V2_PREAMBLE_BYTES = 16;
inline constexpr size_t PROXY_HEADER_MAX_BYTES = 1024;

proxy_header read_proxy_header(const uint8_t* bytes, size_t length);
