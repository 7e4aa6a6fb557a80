// Debian's haproxy in front of two channel instances on loopback, as an
// operator would run it: telnet viewers and OpenSSH through it from several
// addresses, the per-address limit holding for each real address, a header
// a viewer forges being only input, and haproxy's own checks answered
// without ever counting as viewers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "channel_session.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

const std::string TOP_OF_FRAME = ".-----";
const std::string ADDRESS_FULL = "beertv-channel: too many viewers from your address\r\n";

// A loopback listening socket on a free port that haproxy inherits (fd@N).
struct inherited_listener {
    int fd = -1;
    int port = 0;
    inherited_listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec: haproxy takes it
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 128) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~inherited_listener() { close(fd); }
};

uint32_t viewers_of(channel_instance& channel) {
    return uint32_t(std::strtoul(channel.status_line().c_str() + std::strlen("beertv-channel: "), nullptr, 10));
}

// A count from the status line: "... 1 joins, ..." for " joins".
uint64_t counted(const std::string& status, const std::string& what) {
    const size_t at = status.find(what);
    if (at == std::string::npos) return UINT64_MAX;
    const size_t start = status.rfind(' ', at - 1) + 1;
    return std::strtoull(status.c_str() + start, nullptr, 10);
}

TEST(ChannelBehindHaproxy, ViewersComeThroughCountedByTheirOwnAddressAndChecksAreNoViewers) {
    const std::string haproxy = find_program("haproxy");
    ASSERT_FALSE(haproxy.empty()) << "haproxy is not installed (tools/packages-test has it)";
    const std::string ssh = find_program("ssh");
    ASSERT_FALSE(ssh.empty()) << "ssh is not installed (tools/packages-test has openssh-client)";
    temp_directory dir("channel-haproxy");
    const std::string epoch = std::to_string(epoch_for_position(300));
    std::vector<std::unique_ptr<channel_instance>> channels;
    for (const char* name : {"one", "two"})
        channels.push_back(std::make_unique<channel_instance>(
            dir.path(), std::vector<std::string>{"--epoch", epoch, "--proxy-from", "127.0.0.1", "--per-address", "2",
                                                 "--ssh", "127.0.0.1:0", "--host-key", dir.file(name), "--http",
                                                 "127.0.0.1:0"}));
    for (auto& c : channels) ASSERT_TRUE(c->on_air()) << c->log();

    // Telnet with version 2 and health checks that send LOCAL and expect
    // the channel's answer; ssh with version 1.
    inherited_listener telnet_front, ssh_front;
    ASSERT_GT(telnet_front.port, 0);
    ASSERT_GT(ssh_front.port, 0);
    const std::string config =
        "global\n  maxconn 1000\n"
        "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n"
        "frontend telnet\n  bind fd@" + std::to_string(telnet_front.fd) + "\n  default_backend telnet_channels\n"
        "backend telnet_channels\n  balance source\n  option tcp-check\n  tcp-check expect string on\\ the\\ air\n"
        "  server one 127.0.0.1:" + std::to_string(channels[0]->port()) +
        " send-proxy-v2 check check-send-proxy inter 200ms\n"
        "  server two 127.0.0.1:" + std::to_string(channels[1]->port()) +
        " send-proxy-v2 check check-send-proxy inter 200ms\n"
        "frontend ssh\n  bind fd@" + std::to_string(ssh_front.fd) + "\n  default_backend ssh_channels\n"
        "backend ssh_channels\n  balance source\n"
        "  server one 127.0.0.1:" + std::to_string(channels[0]->ssh_port()) + " send-proxy\n"
        "  server two 127.0.0.1:" + std::to_string(channels[1]->ssh_port()) + " send-proxy\n";
    ASSERT_TRUE(write_file(dir.file("haproxy.cfg"), config));
    child_setup setup;
    setup.argv = {haproxy, "-db", "-f", dir.file("haproxy.cfg")};
    setup.stdout_path = setup.stderr_path = dir.file("haproxy.log");
    child_process balancer(setup);

    // A few rounds of checks go by before anyone watches: none is a viewer.
    raw_viewer first(telnet_front.port, 0, "127.0.0.2");
    ASSERT_TRUE(first.read_until_text(TOP_OF_FRAME, 30s)) << first.shown_bytes() << read_file(dir.file("haproxy.log"));
    first.read_for(1s);
    uint64_t joins = 0, refused = 0;
    for (auto& c : channels) {
        const std::string status = c->status_line();
        joins += counted(status, " joins");
        refused += counted(status, " refused");
    }
    EXPECT_EQ(joins, 1u);
    EXPECT_EQ(refused, 0u);
    // ... and there were checks, every one answered.
    for (auto& c : channels) {
        const std::string metrics = http_exchange(
            c->http_port(), "PROXY TCP4 127.0.0.1 127.0.0.1 1 2\r\nGET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 10s);
        const std::string sample = "\nbeertv_balancer_checks_total ";
        const size_t at = metrics.find(sample);
        ASSERT_NE(at, std::string::npos) << metrics;
        EXPECT_GE(std::atoi(metrics.c_str() + at + sample.size()), 3) << metrics.substr(at, 40);
    }

    // Two viewers from each of eight addresses get in; a third from one is refused.
    std::vector<std::unique_ptr<raw_viewer>> viewers;
    for (int host = 2; host <= 9; ++host) {
        const std::string from = "127.0.0." + std::to_string(host);
        for (int i = host == 2 ? 1 : 0; i < 2; ++i) {
            viewers.push_back(std::make_unique<raw_viewer>(telnet_front.port, 0, from.c_str()));
            EXPECT_TRUE(viewers.back()->read_until_text(TOP_OF_FRAME, 30s)) << from << viewers.back()->shown_bytes();
        }
        raw_viewer third(telnet_front.port, 0, from.c_str());
        EXPECT_TRUE(third.read_until_closed(10s)) << from;
        EXPECT_EQ(third.shown_bytes(), ADDRESS_FULL) << from;
    }
    const uint32_t one = viewers_of(*channels[0]), two = viewers_of(*channels[1]);
    EXPECT_EQ(one + two, 16u);
    EXPECT_GT(one, 0u);
    EXPECT_GT(two, 0u);

    // A header the viewer writes itself comes after haproxy's: it is input,
    // and the viewer stays counted as its own address.
    std::vector<std::unique_ptr<raw_viewer>> forgers;
    for (const char* forged : {"PROXY TCP4 192.0.2.1 127.0.0.1 1 2\r\n", "PROXY TCP4 192.0.2.2 127.0.0.1 1 2\r\n"}) {
        forgers.push_back(std::make_unique<raw_viewer>(telnet_front.port, 0, "127.0.0.10"));
        ASSERT_TRUE(forgers.back()->send_bytes(forged));
        EXPECT_TRUE(forgers.back()->read_until_text(TOP_OF_FRAME, 30s)) << forgers.back()->shown_bytes();
    }
    raw_viewer forger(telnet_front.port, 0, "127.0.0.10");
    ASSERT_TRUE(forger.send_bytes("PROXY TCP4 192.0.2.3 127.0.0.1 1 2\r\n"));
    EXPECT_TRUE(forger.read_until_closed(10s));
    EXPECT_EQ(forger.shown_bytes(), ADDRESS_FULL);
    // Straight to an instance from the balancer's address, without its header: nothing.
    raw_viewer around(channels[0]->port());
    ASSERT_TRUE(around.send_bytes("hello\r\n"));
    EXPECT_TRUE(around.read_until_closed(10s));
    EXPECT_EQ(around.received(), 0u);

    // OpenSSH through haproxy, from an address of its own, sees the air.
    child_setup client;
    client.argv = {ssh, "-tt", "-p", std::to_string(ssh_front.port), "-b", "127.0.0.11", "-o", "BatchMode=yes",
                   "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                   "anyone@127.0.0.1"};
    client.stdout_path = dir.file("ssh.out");
    client.stderr_path = dir.file("ssh.err");
    child_process viewer_over_ssh(client);
    EXPECT_TRUE(wait_until([&] { return read_file(dir.file("ssh.out")).find(TOP_OF_FRAME) != std::string::npos; },
                           30s, 50ms))
        << read_file(dir.file("ssh.err"));
    EXPECT_EQ(viewers_of(*channels[0]) + viewers_of(*channels[1]), 19u);
}

}  // namespace
