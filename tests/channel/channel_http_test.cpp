// The channel's web server as clients meet it: curl and raw sockets on
// loopback, the statuses of what it does not serve, and its limits.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "channel/http_request.h"
#include "channel/http_server.h"
#include "channel_session.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

// A reply without a line end comes back whole: find gives npos and substr then takes everything,
// so an empty or cut-off reply shows as it is in the failed comparison.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

struct status_case {
    const char* name;
    std::string request;
    const char* status;
};

// Raw requests come first, because they can be malformed in ways curl would not send; curl then
// repeats a few unknown paths as a real client, over IPv4 and IPv6. One channel takes them all in
// turn, so a request that upset it would also show in the cases after it.
TEST(ChannelHttp, WhatItDoesNotServeGetsItsStatusAndTheConnectionCloses) {
    temp_directory dir("channel-http");
    channel_instance channel(dir.path(), {"--http", "127.0.0.1:0", "--http", "[::1]:0", "--epoch", "1767225600"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const int port = channel.http_port();
    ASSERT_GT(port, 0) << channel.log();
    // The page for another host, made for this channel's epoch.
    EXPECT_NE(channel.log().find("beertv-channel: its live page for a web host: "
                                 "beertv-record --web --live --epoch 1767225600 OUTDIR\n"),
              std::string::npos)
        << channel.log();
    // The oversized header is built from HTTP_MAX_REQUEST_BYTES, so that case stays over the limit
    // when the constant changes.
    const std::vector<status_case> cases = {
        {"an unknown path", "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"a file of the machine's", "GET /etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"traversal", "GET /../../../../etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"encoded traversal", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"HEAD of an unknown path", "HEAD /x HTTP/1.0\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed"},
        {"nonsense", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"HTTP/2's preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"a header line too long",
         "GET / HTTP/1.1\r\nX: " + std::string(HTTP_MAX_REQUEST_BYTES * 4, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const status_case& c : cases) {
        const std::string reply = http_exchange(port, c.request, 10s);
        EXPECT_EQ(status_line(reply), c.status) << c.name << ":\n" << reply;
        EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << c.name;
    }
    const std::string curl = find_program("curl");
    ASSERT_FALSE(curl.empty()) << "curl is missing (tools/packages-test has it)";
    for (const char* path : {"/nothing", "/../etc/passwd", "/beertv.wav"}) {
        child_setup setup;
        // --path-as-is keeps curl from folding "/../" away before it sends the path. The body goes
        // to /dev/null and -w prints the code, so curl.out holds exactly the three digits.
        setup.argv = {curl, "-s", "--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                      "http://127.0.0.1:" + std::to_string(port) + path};
        setup.stdout_path = dir.file("curl.out");
        // Without --fail curl exits 0 on a 404 too: this proves a complete exchange, and the code
        // is compared separately.
        EXPECT_EQ(run_to_end(setup, 30s).status, 0) << path;
        EXPECT_EQ(read_file(dir.file("curl.out")), "404") << path;
    }
    // And over IPv6.
    const std::string log = channel.log();
    const size_t v6 = log.find("over http at [::1]:");
    ASSERT_NE(v6, std::string::npos) << log;
    // 19 is the length of "over http at [::1]:", so atoi starts at the port's first digit and
    // stops after its last.
    const std::string v6_port = std::to_string(std::atoi(log.c_str() + v6 + 19));
    child_setup setup;
    // -g turns off curl's globbing, which would otherwise read the brackets of the IPv6 address as
    // a range.
    setup.argv = {curl, "-s", "-g", "-o", "/dev/null", "-w", "%{http_code}", "http://[::1]:" + v6_port + "/nothing"};
    setup.stdout_path = dir.file("curl6.out");
    EXPECT_EQ(run_to_end(setup, 30s).status, 0);
    EXPECT_EQ(read_file(dir.file("curl6.out")), "404");
    EXPECT_TRUE(channel.process().running());
}

}  // namespace
