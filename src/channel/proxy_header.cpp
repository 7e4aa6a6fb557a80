/*
 * Parses a PROXY header from the start of the caller's buffer and keeps nothing between calls, so
 * each call begins again at byte 0 with all that has come. read_proxy_header picks the version by
 * the first byte; read_v1 and read_v2 refuse a wrong beginning as soon as it shows, ask for more
 * while the header may still be good, and read addresses only once it is whole. IPv4 sources come
 * out in IPv4-mapped IPv6 form, so both families share one layout.
 */
#include "channel/proxy_header.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view V1_PREFIX = "PROXY ";
constexpr uint8_t V2_SIGNATURE[12] = {0x0d, 0x0a, 0x0d, 0x0a, 0x00, 0x0d, 0x0a, 0x51, 0x55, 0x49, 0x54, 0x0a};
constexpr uint8_t V2_VERSION = 0x20, V2_LOCAL = 0x00, V2_PROXY = 0x01;
constexpr uint8_t V2_UNSPEC = 0x0, V2_INET = 0x1, V2_INET6 = 0x2, V2_UNIX = 0x3;
constexpr uint8_t V2_STREAM = 0x1;
// Two addresses and two 2-byte ports: 4+4+2+2 is 12 and 16+16+2+2 is 36; a Unix block is two paths
// of 108 bytes.
constexpr size_t V2_INET_BYTES = 12, V2_INET6_BYTES = 36, V2_UNIX_BYTES = 216;

proxy_header incomplete(size_t needed) {
    proxy_header h;
    h.bytes_needed = needed;
    return h;
}

proxy_header invalid() {
    proxy_header h;
    h.outcome = proxy_outcome::invalid;
    return h;
}

proxy_header local(size_t length) {
    proxy_header h;
    h.outcome = proxy_outcome::local;
    h.length = length;
    return h;
}

// What a version 1 line may hold between its prefix and its CRLF.
bool v1_character(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'f') || c == '.' || c == ':' ||
           c == ' ';
}

// The header's ports have no leading zero.
bool parse_header_port(std::string_view text, uint16_t& port) {
    // A lone "0" gets past the zero test, "080" does not.
    return !(text.size() > 1 && text[0] == '0') && parse_port(text, port);
}

bool parse_address(std::string_view text, int family, peer_address& address) {
    // inet_pton needs a terminated string, which a view into the line is not; the zeroed copy ends
    // any text of up to 63 characters.
    char copy[64] = {};
    if (text.empty() || text.size() >= sizeof copy) return false;
    std::memcpy(copy, text.data(), text.size());
    if (family == AF_INET) {
        in_addr v4{};
        if (inet_pton(AF_INET, copy, &v4) != 1) return false;
        address = {};
        address.bytes[10] = address.bytes[11] = 0xff;
        std::memcpy(address.bytes.data() + 12, &v4, 4);
        return true;
    }
    return inet_pton(AF_INET6, copy, address.bytes.data()) == 1;
}

// "PROXY TCP4 SRC DST SPORT DPORT\r\n", single spaces, nothing more.
proxy_header read_v1(const uint8_t* bytes, size_t length) {
    // Only what has come is compared: "PRO" goes on to ask for more, "PRX" is refused at once.
    const size_t prefix = std::min(length, V1_PREFIX.size());
    if (std::memcmp(bytes, V1_PREFIX.data(), prefix) != 0) return invalid();
    size_t end = V1_PREFIX.size();
    for (; end < length && end < PROXY_V1_MAX_BYTES; ++end) {
        if (bytes[end] == '\r') break;
        if (!v1_character(bytes[end])) return invalid();
    }
    // The CR may stand at index 105 at the latest, which makes 107 bytes with the LF.
    if (end >= PROXY_V1_MAX_BYTES - 1) return invalid();  // no room left for the CRLF
    // Either no CR has come or it is the last byte: 40 bytes without one ask for 42, 40 bytes
    // ending in one ask for 41.
    if (end + 1 >= length) return incomplete(end + 2);
    if (bytes[end + 1] != '\n') return invalid();
    const size_t header_length = end + 2;

    std::string_view line(reinterpret_cast<const char*>(bytes) + V1_PREFIX.size(), end - V1_PREFIX.size());
    // One slot more than a good line fills, so that a doubled or trailing space, which yields an
    // empty extra field, brings count to 6 and is refused below.
    std::string_view fields[6];
    size_t count = 0;
    while (count < 6) {
        const size_t space = line.find(' ');
        fields[count++] = line.substr(0, space);
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    // UNKNOWN: the balancer names no client (its own checks); the rest of the line is not read.
    if (fields[0] == "UNKNOWN") return local(header_length);
    int family = 0;
    if (fields[0] == "TCP4")
        family = AF_INET;
    else if (fields[0] == "TCP6")
        family = AF_INET6;
    else
        return invalid();
    proxy_header h;
    peer_address destination;
    uint16_t destination_port = 0;
    // The destination is parsed only to prove the line well formed, and then dropped.
    if (count != 5 || !parse_address(fields[1], family, h.source) || !parse_address(fields[2], family, destination) ||
        !parse_header_port(fields[3], h.source_port) || !parse_header_port(fields[4], destination_port))
        return invalid();
    h.outcome = proxy_outcome::client;
    h.length = header_length;
    return h;
}

// The 16-byte preamble (signature, version and command, family, length),
// then the addresses and any extensions, which are skipped.
proxy_header read_v2(const uint8_t* bytes, size_t length) {
    const size_t signature = std::min(length, sizeof V2_SIGNATURE);
    if (std::memcmp(bytes, V2_SIGNATURE, signature) != 0) return invalid();
    // Version and command are judged as soon as byte 12 is there, before the preamble is whole.
    if (length > 12 && (bytes[12] & 0xf0) != V2_VERSION) return invalid();
    if (length > 12 && (bytes[12] & 0x0f) > V2_PROXY) return invalid();
    if (length < PROXY_V2_PREAMBLE_BYTES) return incomplete(PROXY_V2_PREAMBLE_BYTES);
    // Big-endian: 0x00 0x0c is a block of 12, so a header of 28 bytes.
    const size_t block = size_t(bytes[14]) << 8 | bytes[15];
    const size_t header_length = PROXY_V2_PREAMBLE_BYTES + block;
    // Refused on its stated length, before waiting for the bytes; the largest block accepted is
    // 1008.
    if (header_length > PROXY_HEADER_MAX_BYTES) return invalid();
    const uint8_t family = bytes[13] >> 4, transport = bytes[13] & 0x0f;
    const uint8_t command = bytes[12] & 0x0f;
    // These checks need only the preamble, so a bad header is refused without waiting for its
    // block. A block longer than its addresses passes, the rest being extensions.
    if (command == V2_PROXY) {
        // A client's connection is a stream over IP; anything else carried
        // as one is not a viewer the channel could count.
        if ((family == V2_INET || family == V2_INET6) && transport != V2_STREAM) return invalid();
        if (family == V2_INET && block < V2_INET_BYTES) return invalid();
        if (family == V2_INET6 && block < V2_INET6_BYTES) return invalid();
        if (family == V2_UNIX && block < V2_UNIX_BYTES) return invalid();
        if (family > V2_UNIX) return invalid();
    }
    if (length < header_length) return incomplete(header_length);
    if (command == V2_LOCAL || family == V2_UNSPEC || family == V2_UNIX) return local(header_length);
    proxy_header h;
    h.outcome = proxy_outcome::client;
    h.length = header_length;
    const uint8_t* addresses = bytes + PROXY_V2_PREAMBLE_BYTES;
    if (family == V2_INET) {
        h.source.bytes[10] = h.source.bytes[11] = 0xff;
        std::memcpy(h.source.bytes.data() + 12, addresses, 4);
        // The ports follow both 4-byte addresses, the source's first: 0x1f 0x90 is 8080.
        h.source_port = uint16_t(addresses[8] << 8 | addresses[9]);
    } else {
        std::memcpy(h.source.bytes.data(), addresses, 16);
        // Here two 16-byte addresses come before the ports.
        h.source_port = uint16_t(addresses[32] << 8 | addresses[33]);
    }
    return h;
}

}  // namespace

proxy_header read_proxy_header(const uint8_t* bytes, size_t length) {
    if (length == 0) return incomplete(1);
    if (bytes[0] == 'P') return read_v1(bytes, length);
    if (bytes[0] == V2_SIGNATURE[0]) return read_v2(bytes, length);
    return invalid();
}
