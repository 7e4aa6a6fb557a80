/*
 * Keeps IPv4 and IPv6 addresses in one 16-byte form, so that ranges and per-address counting need
 * a single comparison. An IPv4 address sits in the last four bytes behind the ::ffff: prefix.
 * Range checks and counting both rest on masked: parse_address_range stores a base that is already
 * masked, and in_range masks the address to the same length and compares the bytes.
 */
#include "channel/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Keeps the first bits of the address and clears the rest.
peer_address masked(const peer_address& address, int bits) {
    peer_address out = address;
    for (int i = 0; i < 16; ++i) {
        // How many of this byte's bits stay, from 0 to 8. For 12 bits, byte 0 keeps 8, byte 1
        // keeps 4 and the others none.
        const int kept = std::max(0, std::min(8, bits - 8 * i));
        // The low byte of the shifted value is the mask: for 4 kept bits 0xff00 becomes 0x0ff0, so
        // 0xf0; for 0 it is 0x00 and for 8 it is 0xff.
        out.bytes[size_t(i)] &= uint8_t(0xff00 >> kept);
    }
    return out;
}

}  // namespace

peer_address peer_address_of(const sockaddr_storage& address) {
    // Starts as zeros, which is also the result for any other address family.
    peer_address peer;
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(peer.bytes.data(), &v6.sin6_addr, 16);
    } else if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        peer.bytes[10] = 0xff;
        peer.bytes[11] = 0xff;
        std::memcpy(peer.bytes.data() + 12, &v4.sin_addr, 4);
    }
    return peer;
}

bool parse_port(std::string_view text, uint16_t& port) {
    // Five digits at most keep the value under 100000, so it cannot overflow before the range
    // check. Leading zeros pass: "00080" is 80.
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return false;
    port = uint16_t(value);
    return true;
}

bool is_ipv4(const peer_address& address) { return std::memcmp(address.bytes.data(), MAPPED, 12) == 0; }

bool parse_address_range(const std::string& text, address_range& range, std::string& error) {
    range = {};
    const size_t slash = text.find('/');
    const std::string host = text.substr(0, slash);
    const bool v6 = host.find(':') != std::string::npos;
    int most = 128;
    if (v6) {
        if (inet_pton(AF_INET6, host.c_str(), range.base.bytes.data()) != 1) {
            error = "not an IPv6 address: " + host;
            return false;
        }
    } else {
        in_addr v4{};
        if (inet_pton(AF_INET, host.c_str(), &v4) != 1) {
            error = "not a numeric address: " + host;
            return false;
        }
        std::memcpy(range.base.bytes.data(), MAPPED, 12);
        std::memcpy(range.base.bytes.data() + 12, &v4, 4);
        most = 32;
    }
    int bits = most;
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        // Stays -1 unless the length is one to three digits, which also keeps stoi from throwing.
        bits = -1;
        if (!length.empty() && length.size() <= 3 && length.find_first_not_of("0123456789") == std::string::npos)
            bits = std::stoi(length);
        if (bits < 0 || bits > most) {
            error = "not a prefix length from 0 to " + std::to_string(most) + ": " + length;
            return false;
        }
    }
    range.prefix_bits = uint8_t(v6 ? bits : 96 + bits);
    range.base = masked(range.base, range.prefix_bits);
    return true;
}

bool in_range(const peer_address& address, const address_range& range) {
    return masked(address, range.prefix_bits).bytes == range.base.bytes;
}

peer_address counted_address(const peer_address& address, int ipv6_prefix_bits) {
    if (is_ipv4(address)) return address;
    return masked(address, ipv6_prefix_bits);
}
