// beertv-channel behind a TCP balancer: connections from --proxy-from
// addresses start with a PROXY header naming the viewer, which the limits
// then count; without a valid one in time they get nothing; the balancer's
// own checks are answered and not counted; everyone else is served as
// before. Then Debian's haproxy in front of two instances.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>

#include "channel/proxy_gate.h"
#include "channel_session.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

const std::string TOP_OF_FRAME = ".-----";
const std::string ADDRESS_FULL = "beertv-channel: too many viewers from your address\r\n";
const std::string CHECK_ANSWER = "beertv-channel: on the air\r\n";

std::string v1(const std::string& source) {
    const bool six = source.find(':') != std::string::npos;
    return std::string("PROXY ") + (six ? "TCP6 " : "TCP4 ") + source + (six ? " ::1" : " 127.0.0.1") + " 40000 2323\r\n";
}

std::string v2_preamble(int command, int family, size_t block) {
    std::string out("\r\n\r\n\0\r\nQUIT\n", 12);
    out += char(command);
    out += char(family);
    out += char(block >> 8);
    out += char(block & 0xff);
    return out;
}

std::string v2(const std::string& source) {
    const bool six = source.find(':') != std::string::npos;
    std::string block(six ? 36 : 12, '\0');
    inet_pton(six ? AF_INET6 : AF_INET, source.c_str(), block.data());
    block[block.size() - 4] = char(0x9c);  // source port 40000
    block[block.size() - 3] = char(0x40);
    return v2_preamble(0x21, six ? 0x21 : 0x11, block.size()) + block;
}

const std::string V2_LOCAL = v2_preamble(0x20, 0x00, 0);

// A viewer through the balancer's address, with the header sent first.
std::unique_ptr<raw_viewer> through_balancer(int port, const std::string& header) {
    auto viewer = std::make_unique<raw_viewer>(port);
    EXPECT_TRUE(viewer->send_bytes(header));
    return viewer;
}

TEST(ChannelBehindABalancer, TheHeaderNamesTheViewerTheLimitsCount) {
    temp_directory dir("channel-balancer");
    channel_instance channel(dir.path(), {"--proxy-from", "127.0.0.0/30", "--per-address", "1"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    struct header_case {
        const char* name;
        std::string header;
        bool served;
    };
    // Each stays connected, so what follows meets the viewers before it.
    const std::vector<header_case> cases = {
        {"v1 names 192.0.2.1", v1("192.0.2.1"), true},
        {"v2 names 192.0.2.1 again", v2("192.0.2.1"), false},
        {"v2 names 192.0.2.2", v2("192.0.2.2"), true},
        {"v1 names 192.0.2.2 mapped into IPv6", v1("::ffff:192.0.2.2"), false},
        {"v2 names 2001:db8:1:2::1", v2("2001:db8:1:2::1"), true},
        {"v1 names another address of its /64", v1("2001:db8:1:2:ffff::7"), false},
        {"v1 names the next /64", v1("2001:db8:1:3::1"), true},
    };
    std::vector<std::unique_ptr<raw_viewer>> viewers;
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.name);
        viewers.push_back(through_balancer(channel.port(), c.header));
        raw_viewer& v = *viewers.back();
        if (c.served) {
            EXPECT_TRUE(v.read_until_text(TOP_OF_FRAME, 30s)) << v.shown_bytes();
        } else {
            EXPECT_TRUE(v.read_until_closed(10s));
            EXPECT_EQ(v.shown_bytes(), ADDRESS_FULL);
        }
    }
    // A header in pieces, with pauses between them, is waited for.
    raw_viewer slow(channel.port());
    const std::string header = v2("198.51.100.3");
    for (size_t at = 0; at < header.size(); at += 7) {
        ASSERT_TRUE(slow.send_bytes(header.substr(at, 7)));
        std::this_thread::sleep_for(60ms);
    }
    EXPECT_TRUE(slow.read_until_text(TOP_OF_FRAME, 30s)) << slow.shown_bytes();
}

TEST(ChannelBehindABalancer, WithoutAValidHeaderInTimeTheConnectionGetsNothing) {
    temp_directory dir("channel-balancer");
    channel_instance channel(dir.path(), {"--proxy-from", "127.0.0.1"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const std::vector<std::pair<const char*, std::string>> refused = {
        {"a telnet client's answer", "\xff\xfb\x1f"},
        {"a forged header with a port too big", "PROXY TCP4 192.0.2.1 127.0.0.1 70000 2323\r\n"},
        {"a header line that never ends", "PROXY TCP4 " + std::string(300, '1')},
        {"keys", "q"},
    };
    for (const auto& [name, bytes] : refused) {
        raw_viewer v(channel.port());
        ASSERT_TRUE(v.send_bytes(bytes));
        EXPECT_TRUE(v.read_until_closed(5s)) << name;
        EXPECT_EQ(v.received(), 0u) << name << ": " << v.shown_bytes();
    }
    // Nothing, or half a header: the connection waits its second and is closed.
    raw_viewer silent(channel.port());
    raw_viewer half(channel.port());
    ASSERT_TRUE(half.send_bytes(v1("192.0.2.1").substr(0, 20)));
    silent.read_for(std::chrono::milliseconds(PROXY_HEADER_WAIT_MS / 2));
    EXPECT_FALSE(silent.closed());
    for (raw_viewer* v : {&silent, &half}) {
        EXPECT_TRUE(v->read_until_closed(5s));
        EXPECT_EQ(v->received(), 0u) << v->shown_bytes();
    }
    // A header after the wait is too late.
    raw_viewer late(channel.port());
    late.read_for(std::chrono::milliseconds(PROXY_HEADER_WAIT_MS + 600));
    late.send_bytes(v1("192.0.2.1"));
    EXPECT_TRUE(late.read_until_closed(5s));
    EXPECT_EQ(late.received(), 0u);
    const std::string status = channel.status_line();
    EXPECT_NE(status.find(" 0 joins"), std::string::npos) << status;
}

TEST(ChannelBehindABalancer, TheBalancersOwnCheckIsAnsweredAndNeverAViewer) {
    temp_directory dir("channel-balancer");
    channel_instance channel(dir.path(), {"--proxy-from", "127.0.0.1", "--max-viewers", "1"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    for (const std::string& check : {V2_LOCAL, std::string("PROXY UNKNOWN\r\n"), v2_preamble(0x21, 0x00, 0)}) {
        for (int i = 0; i < 3; ++i) {
            raw_viewer v(channel.port());
            ASSERT_TRUE(v.send_bytes(check));
            EXPECT_TRUE(v.read_until_closed(5s));
            EXPECT_EQ(v.shown_bytes(), CHECK_ANSWER);
        }
    }
    // Checks take no place: the one place is there for a viewer.
    auto viewer = through_balancer(channel.port(), v1("192.0.2.9"));
    EXPECT_TRUE(viewer->read_until_text(TOP_OF_FRAME, 30s)) << viewer->shown_bytes();
    const std::string status = channel.status_line();
    EXPECT_NE(status.find("1 viewers; in the last minute 1 joins"), std::string::npos) << status;
}

// 127.0.0.2 is no balancer: it is served at once, a PROXY line it sends is
// only typed input, and it is counted as itself.
TEST(ChannelBehindABalancer, OthersAreServedAsBeforeAndTheirProxyLineIsInput) {
    temp_directory dir("channel-balancer");
    channel_instance channel(dir.path(), {"--proxy-from", "127.0.0.1", "--per-address", "1"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    raw_viewer first(channel.port(), 0, "127.0.0.2");
    ASSERT_TRUE(first.send_bytes(v1("192.0.2.1")));
    EXPECT_TRUE(first.read_until_text(TOP_OF_FRAME, 30s)) << first.shown_bytes();
    EXPECT_FALSE(first.closed());
    raw_viewer second(channel.port(), 0, "127.0.0.2");
    ASSERT_TRUE(second.send_bytes(v1("192.0.2.2")));
    EXPECT_TRUE(second.read_until_closed(10s));
    EXPECT_EQ(second.shown_bytes(), ADDRESS_FULL);
}

// A crowd of silent connections from the balancer: the oldest make room,
// and a viewer with a header still gets in at once.
TEST(ChannelBehindABalancer, AtMostSoManyWaitForAHeaderAndTheOldestMakeRoom) {
    temp_directory dir("channel-balancer");
    channel_instance channel(dir.path(), {"--proxy-from", "127.0.0.1", "--max-viewers", "2000"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    std::vector<std::unique_ptr<raw_viewer>> silent;
    for (uint32_t i = 0; i < PROXY_GATE_MAX_WAITING + 20; ++i) silent.push_back(std::make_unique<raw_viewer>(channel.port()));
    auto viewer = through_balancer(channel.port(), v2("192.0.2.5"));
    EXPECT_TRUE(viewer->read_until_text(TOP_OF_FRAME, 30s)) << viewer->shown_bytes();
    // The first ones were pushed out, the later ones still wait their second.
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_TRUE(silent[i]->read_until_closed(2s)) << i;
        EXPECT_EQ(silent[i]->received(), 0u);
    }
    size_t waiting = 0;
    for (size_t i = silent.size() - 200; i < silent.size(); ++i) {
        silent[i]->read_available();
        waiting += silent[i]->closed() ? 0 : 1;
    }
    EXPECT_EQ(waiting, 200u);
}

// The ssh and HTTP listeners keep the same gate: the header comes before
// the server's banner or the request, and without it nothing is said.
TEST(ChannelBehindABalancer, SshAndHttpTakeTheHeaderFirstAndSayNothingWithoutIt) {
    temp_directory dir("channel-balancer");
    channel_instance channel(dir.path(), {"--proxy-from", "127.0.0.1", "--ssh", "127.0.0.1:0", "--host-key",
                                          dir.file("host_key"), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const int ssh_port = channel.ssh_port();
    const int http_port = channel.http_port();
    ASSERT_GT(ssh_port, 0) << channel.log();
    ASSERT_GT(http_port, 0) << channel.log();

    raw_viewer ssh_client(ssh_port);
    ASSERT_TRUE(ssh_client.send_bytes(v2("192.0.2.4")));
    EXPECT_TRUE(ssh_client.read_until_text("SSH-2.0-", 10s)) << ssh_client.shown_bytes();
    raw_viewer ssh_silent(ssh_port);
    EXPECT_TRUE(ssh_silent.read_until_closed(5s));
    EXPECT_EQ(ssh_silent.received(), 0u) << ssh_silent.shown_bytes();

    const std::string request = "GET /no-such-page HTTP/1.1\r\nHost: x\r\n\r\n";
    raw_viewer web(http_port);
    ASSERT_TRUE(web.send_bytes(v1("192.0.2.4") + request));
    EXPECT_TRUE(web.read_until_text("HTTP/1.1 404", 10s)) << web.shown_bytes();
    raw_viewer web_without(http_port);
    ASSERT_TRUE(web_without.send_bytes(request));
    EXPECT_TRUE(web_without.read_until_closed(5s));
    EXPECT_EQ(web_without.received(), 0u) << web_without.shown_bytes();
}

}  // namespace
