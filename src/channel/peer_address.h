// A viewer's address, as the per-address limit counts it: IPv4 addresses in
// their IPv6-mapped form, so one host is one address over either family.
#pragma once
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct peer_address {
    std::array<uint8_t, 16> bytes{};
};

peer_address peer_address_of(const sockaddr_storage& address);
bool is_ipv4(const peer_address& address);

// A TCP port in decimal digits, 0 to 65535, nothing else.
bool parse_port(std::string_view text, uint16_t& port);

// A block of addresses, 10.0.0.0/8 or 2001:db8::/32 (one address without a
// length), over the mapped form: an IPv4 block /n covers 96 + n bits.
struct address_range {
    peer_address base;
    uint8_t prefix_bits = 128;
};
bool parse_address_range(const std::string& text, address_range& range, std::string& error);
bool in_range(const peer_address& address, const address_range& range);

// What the per-address limit counts as one address: an IPv4 address itself,
// an IPv6 one by its first prefix bits (a household or a host is given a
// whole /64, so counting single IPv6 addresses would limit nobody).
inline constexpr int DEFAULT_IPV6_PREFIX_BITS = 64;
peer_address counted_address(const peer_address& address, int ipv6_prefix_bits);
