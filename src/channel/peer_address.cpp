#include "channel/peer_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

peer_address peer_address_of(const sockaddr_storage& address) {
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
    // Families other than IPv4 and IPv6 leave all bytes zero, so they share one value.
    return peer;
}

std::string peer_address_text(const peer_address& address) {
    char text[INET6_ADDRSTRLEN] = {};
    static constexpr uint8_t MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // The mapped prefix selects dotted IPv4 text, also for a client that arrived as a mapped
    // address on an IPv6 socket.
    if (std::memcmp(address.bytes.data(), MAPPED, 12) == 0)
        inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
    else
        inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
    return text;
}
