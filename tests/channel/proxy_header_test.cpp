// The PROXY header as balancers send it, and as forgers, broken balancers
// and slow networks do; the address blocks and the per-address grouping.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "channel/peer_address.h"
#include "channel/proxy_header.h"

namespace {

// The length is given because the fifth byte is a NUL: built from the bare literal, the string
// would end after four bytes.
const std::string V2_SIGNATURE("\r\n\r\n\0\r\nQUIT\n", 12);

// Values above 127 keep their bit pattern, so 0xd4 arrives as that byte whether char is signed or
// not.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += char(v);
    return out;
}

// A version 2 header: command byte, family byte, then the block after the preamble.
std::string v2(int command, int family, const std::string& block) {
    // The block's length goes out in two bytes, high byte first: the 12 bytes of V4_BLOCK give
    // 0x00 0x0c. A block must stay below 65536 bytes for the two to hold it.
    return V2_SIGNATURE + char(command) + char(family) + char(block.size() >> 8) + char(block.size() & 0xff) + block;
}

// Source address, destination address, then their ports, high byte first: 0xd4 0x31 is 212 * 256 +
// 49 = 54321.
const std::string V4_BLOCK = bytes({192, 0, 2, 7, 10, 0, 0, 1, 0xd4, 0x31, 0x09, 0x11});  // port 54321 to 2321
// The same order with 16-byte addresses, 36 bytes in all; the source port 0x01 0xbb is 443.
const std::string V6_BLOCK = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09,  //
                                    0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,  //
                                    0x01, 0xbb, 0x09, 0x11});
// Two extensions, each a type byte, a two-byte length and that many bytes of value: 5 + 6 = 11
// bytes. They count in the header's stated length, so a reader must skip them to find the client's
// first byte.
const std::string TLVS = bytes({0x04, 0x00, 0x02, 'a', 'b', 0x05, 0x00, 0x03, 'x', 'y', 'z'});

// One header and what reading it must give. The source and port are compared for the client
// outcome alone; other rows leave them at their defaults.
struct header_case {
    const char* name;
    std::string header;
    proxy_outcome outcome;
    const char* source = "";  // client: the address it names
    uint16_t port = 0;
};

// Parses a bare address as a range and takes its base. Text that does not parse is recorded as a
// test failure, yet the function still returns, so the caller runs on.
peer_address address_of(const std::string& text) {
    address_range range;
    std::string error;
    EXPECT_TRUE(parse_address_range(text, range, error)) << text << ": " << error;
    return range.base;
}

// The size travels with the pointer, so NUL bytes inside a header are read like others.
proxy_header read(const std::string& text) {
    return read_proxy_header(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Shared by the whole-header test and the truncation test, so a row added here is also cut at each
// of its bytes. The limits are met exactly and then passed by one: a version 2 header is 16 bytes
// of preamble, 12 of addresses and padding up to PROXY_HEADER_MAX_BYTES, while "PROXY UNKNOWN "
// and its CR LF take 16 bytes of PROXY_V1_MAX_BYTES, the filler making up the rest and one more.
const std::vector<header_case>& cases() {
    static const std::vector<header_case> all = {
        // What balancers send.
        {"v1 TCP4", "PROXY TCP4 192.0.2.7 10.0.0.1 54321 2323\r\n", proxy_outcome::client, "192.0.2.7", 54321},
        {"v1 TCP6", "PROXY TCP6 2001:db8::9 2001:db8::1 443 2323\r\n", proxy_outcome::client, "2001:db8::9", 443},
        {"v1 TCP6 for an IPv4 client", "PROXY TCP6 ::ffff:192.0.2.7 ::1 1 2\r\n", proxy_outcome::client, "192.0.2.7", 1},
        {"v1 port 0 and 65535", "PROXY TCP4 1.2.3.4 5.6.7.8 0 65535\r\n", proxy_outcome::client, "1.2.3.4", 0},
        {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", proxy_outcome::local},
        {"v1 UNKNOWN with what follows ignored", "PROXY UNKNOWN ffff:f::1 ffff:f::2 65535 65535\r\n", proxy_outcome::local},
        {"v1 at its longest",
         "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n",
         proxy_outcome::client, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535},
        {"v2 IPv4", v2(0x21, 0x11, V4_BLOCK), proxy_outcome::client, "192.0.2.7", 54321},
        {"v2 IPv6", v2(0x21, 0x21, V6_BLOCK), proxy_outcome::client, "2001:db8::9", 443},
        {"v2 IPv4 with extensions", v2(0x21, 0x11, V4_BLOCK + TLVS), proxy_outcome::client, "192.0.2.7", 54321},
        {"v2 LOCAL (a health check)", v2(0x20, 0x00, ""), proxy_outcome::local},
        {"v2 LOCAL with addresses", v2(0x20, 0x11, V4_BLOCK), proxy_outcome::local},
        {"v2 PROXY naming no address", v2(0x21, 0x00, ""), proxy_outcome::local},
        {"v2 PROXY over a local socket", v2(0x21, 0x31, std::string(216, 'u')), proxy_outcome::local},
        {"v2 at the longest taken", v2(0x21, 0x11, V4_BLOCK + std::string(PROXY_HEADER_MAX_BYTES - 16 - 12, '\0')),
         proxy_outcome::client, "192.0.2.7", 54321},
        // Forged, broken or not a header at all.
        {"a telnet client's first bytes", bytes({255, 251, 31}), proxy_outcome::invalid},
        {"an ssh client's banner", "SSH-2.0-OpenSSH_9.2\r\n", proxy_outcome::invalid},
        {"a request for a web page", "GET / HTTP/1.1\r\n", proxy_outcome::invalid},
        {"lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", proxy_outcome::invalid},
        {"v1 without its CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\nmore", proxy_outcome::invalid},
        {"v1 a CR without its LF", "PROXY UNKNOWN\rX\n", proxy_outcome::invalid},
        {"v1 an unknown protocol", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", proxy_outcome::invalid},
        {"v1 TCP4 naming IPv6", "PROXY TCP4 2001:db8::1 2001:db8::2 1 2\r\n", proxy_outcome::invalid},
        {"v1 TCP6 naming IPv4", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n", proxy_outcome::invalid},
        {"v1 a short address", "PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n", proxy_outcome::invalid},
        {"v1 a port too big", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", proxy_outcome::invalid},
        {"v1 a port with a leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 080 2\r\n", proxy_outcome::invalid},
        {"v1 a field missing", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", proxy_outcome::invalid},
        {"v1 a field too many", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", proxy_outcome::invalid},
        {"v1 two spaces", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", proxy_outcome::invalid},
        {"v1 a byte no header has", "PROXY TCP4 1.2.3.4\t5.6.7.8 1 2\r\n", proxy_outcome::invalid},
        {"v1 a NUL inside", std::string("PROXY TCP4 1.2.3.4\0 5.6.7.8 1 2\r\n", 33), proxy_outcome::invalid},
        {"v2 version 1", v2(0x11, 0x11, V4_BLOCK), proxy_outcome::invalid},
        {"v2 an unknown command", v2(0x22, 0x11, V4_BLOCK), proxy_outcome::invalid},
        {"v2 an unknown family", v2(0x21, 0x41, V4_BLOCK), proxy_outcome::invalid},
        {"v2 a datagram", v2(0x21, 0x12, V4_BLOCK), proxy_outcome::invalid},
        {"v2 an IPv4 block too short", v2(0x21, 0x11, V4_BLOCK.substr(0, 11)), proxy_outcome::invalid},
        {"v2 an IPv6 block too short", v2(0x21, 0x21, V4_BLOCK), proxy_outcome::invalid},
        {"v2 a broken signature", "\r\n\r\n\0\r\nQUIX\n" + std::string(20, '\0'), proxy_outcome::invalid},
        // Too long to be read on.
        {"v1 without an end", "PROXY TCP4 " + std::string(200, '1'), proxy_outcome::invalid},
        {"v1 a byte too long", "PROXY UNKNOWN " + std::string(PROXY_V1_MAX_BYTES - 16 + 1, 'a') + "\r\n",
         proxy_outcome::invalid},
        {"v2 a byte too long", v2(0x21, 0x11, V4_BLOCK + std::string(PROXY_HEADER_MAX_BYTES - 16 - 12 + 1, '\0')),
         proxy_outcome::invalid},
        {"v2 claiming 64 KiB", V2_SIGNATURE + bytes({0x21, 0x11, 0xff, 0xff}), proxy_outcome::invalid},
    };
    return all;
}

TEST(ProxyHeader, ReadsWhatBalancersSendAndRefusesTheRest) {
    const std::string after = "\xff\xfb\x1fkeys";  // the client's own bytes follow the header
    for (const header_case& c : cases()) {
        SCOPED_TRACE(c.name);
        const proxy_header h = read(c.header + after);
        // A wrong outcome ends the test here, since the length and source checked below would mean
        // nothing.
        ASSERT_EQ(int(h.outcome), int(c.outcome));
        if (c.outcome == proxy_outcome::invalid) continue;
        // The length must stop where the client's bytes begin: "PROXY UNKNOWN" with its CR LF is
        // 15 bytes, though 22 were handed over.
        EXPECT_EQ(h.length, c.header.size());
        // A local outcome names no client, so there is no address to compare.
        if (c.outcome != proxy_outcome::client) continue;
        EXPECT_EQ(h.source.bytes, address_of(c.source).bytes) << c.source;
        EXPECT_EQ(h.source_port, c.port);
    }
}

// Every header cut short anywhere waits for more, and asks for no more
// than the whole header; what is refused is refused as soon as it shows.
TEST(ProxyHeader, ATruncatedHeaderWaitsForTheRestAndNoMore) {
    for (const header_case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Starts from no bytes at all, which must also count as incomplete, and stops one byte
        // short of the whole header.
        for (size_t cut = 0; cut < c.header.size(); ++cut) {
            const proxy_header part = read(c.header.substr(0, cut));
            SCOPED_TRACE("cut at " + std::to_string(cut));
            if (c.outcome != proxy_outcome::invalid) {
                ASSERT_EQ(int(part.outcome), int(proxy_outcome::incomplete));
                // Asking for more than is already there guarantees progress: a caller that waits
                // for this many bytes cannot spin on the same input.
                EXPECT_GT(part.bytes_needed, cut);
                // Asking past the header's end could stall a connection whose client sends nothing
                // until it is spoken to.
                EXPECT_LE(part.bytes_needed, c.header.size());
            } else if (part.outcome == proxy_outcome::incomplete) {
                // The start of a bad header may still look good, as "PROXY TCP4 " does before a
                // faulty port, so waiting is allowed here as long as it asks for something new.
                EXPECT_GT(part.bytes_needed, cut);
            } else {
                // No cut of a bad header may come out as client or local.
                ASSERT_EQ(int(part.outcome), int(proxy_outcome::invalid));
            }
        }
    }
    // A longest header can always be waited for: no more is ever asked for.
    std::mt19937 random(28);
    // The generator's seed is fixed, so a failing round fails again on the next run.
    for (int round = 0; round < 20000; ++round) {
        std::string noise(size_t(random() % 64), '\0');
        for (char& b : noise) b = char(random());
        // Two rounds in three open with a genuine start, so that the noise reaches the parsing
        // behind it; the third is noise from its first byte.
        const std::string start = round % 3 == 0 ? "PROXY " : round % 3 == 1 ? V2_SIGNATURE : "";
        const proxy_header h = read(start + noise);
        if (h.outcome == proxy_outcome::incomplete) {
            // This must hold even when random bytes land in the version 2 length field.
            EXPECT_LE(h.bytes_needed, PROXY_HEADER_MAX_BYTES);
        } else if (h.outcome != proxy_outcome::invalid) {
            // Noise may happen to form an acceptable header; its length must then lie within the
            // bytes given.
            EXPECT_LE(h.length, start.size() + noise.size());
        }
    }
}

TEST(PeerAddresses, RangesMatchTheirAddressesOverBothFamilies) {
    struct range_case {
        const char* range;
        const char* address;
        bool inside;
    };
    const std::vector<range_case> table = {
        {"10.0.0.0/8", "10.255.1.2", true},       {"10.0.0.0/8", "11.0.0.1", false},
        {"10.1.2.3", "10.1.2.3", true},           {"10.1.2.3", "10.1.2.4", false},
        {"192.168.7.9/24", "192.168.7.200", true}, {"0.0.0.0/0", "203.0.113.5", true},
        {"0.0.0.0/0", "2001:db8::1", false},      {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},  {"::1", "::1", true},
        {"127.0.0.1", "::ffff:127.0.0.1", true},  {"fe80::/10", "febf::1", true},
        {"fe80::/10", "fec0::1", false},
    };
    for (const range_case& c : table) {
        address_range range;
        std::string error;
        ASSERT_TRUE(parse_address_range(c.range, range, error)) << c.range << ": " << error;
        EXPECT_EQ(in_range(address_of(c.address), range), c.inside) << c.range << " " << c.address;
    }
    // Prefixes too long for their family, an address of three parts, a host name, an empty and a
    // negative prefix, and no text at all.
    for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0/8", "host.example", "10.0.0.0/", "10.0.0.0/-1", ""}) {
        address_range range;
        // Fresh for each text, so a message left by one cannot satisfy the check for the next.
        std::string error;
        EXPECT_FALSE(parse_address_range(bad, range, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(PeerAddresses, IPv6CountsByItsPrefixAndMappedIPv4AsIPv4) {
    struct group_case {
        const char* a;
        const char* b;
        int bits;
        bool same;
    };
    // The prefix decides which bits tell two IPv6 addresses apart: 2001:db8:1:2:8000:: and
    // 2001:db8:1:2:: first differ at bit 65, so /65 separates them where /64 would not.
    const std::vector<group_case> table = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", 64, true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", 64, false},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", 48, true},
        {"2001:db8:1:2::1", "2001:db8:1:2::2", 128, false},
        {"2001:db8:1:2:8000::", "2001:db8:1:2::", 65, false},
        {"192.0.2.1", "192.0.2.2", 64, false},  // IPv4 by address, whatever the prefix
        {"192.0.2.1", "192.0.2.2", 1, false},
        {"::ffff:192.0.2.1", "192.0.2.1", 64, true},
    };
    // Only equality of the two results is checked, not the form a counted address takes.
    for (const group_case& c : table)
        EXPECT_EQ(counted_address(address_of(c.a), c.bits).bytes == counted_address(address_of(c.b), c.bits).bytes,
                  c.same)
            << c.a << " " << c.b << " /" << c.bits;
}

}  // namespace
