// A viewer's address, as the per-address limit counts it: IPv4 addresses in
// their IPv6-mapped form, so one host is one address over either family.
#pragma once
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <string>

struct peer_address {
    std::array<uint8_t, 16> bytes{};
};

peer_address peer_address_of(const sockaddr_storage& address);
std::string peer_address_text(const peer_address& address);
