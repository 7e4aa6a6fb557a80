// The channel's web server under its limits over time: connections beyond
// the limit, requests never finished, a crowd of idle connections.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "channel/http_server.h"
#include "channel_session.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// Connections beyond the limit are refused at once with a 503; those that
// are let in and never finish their request make room when their time ends.
TEST(ChannelHttp, TheConnectionsAreBoundedAndUnfinishedRequestsTimeOut) {
    temp_directory dir("channel-http");
    channel_instance channel(dir.path(), {"--http", "127.0.0.1:0", "--max-viewers", "3"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const int port = channel.http_port();
    ASSERT_GT(port, 0) << channel.log();
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(connect_loopback(port));
    // One byte at a time is still an unfinished request.
    ASSERT_EQ(send(idle[0], "G", 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(wait_until([&] { return status_line(http_exchange(port, "GET /x HTTP/1.1\r\n\r\n", 2s)) ==
                                        "HTTP/1.1 503 Service Unavailable"; },
                           5s));
    // Until the request's time is up, then 408 and the room is free again.
    std::string timed_out;
    ASSERT_TRUE(wait_until(
        [&] {
            char chunk[512];
            const ssize_t n = recv(idle[0], chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) timed_out.append(chunk, size_t(n));
            return n == 0;
        },
        std::chrono::milliseconds(HTTP_REQUEST_TIMEOUT_MS + 5'000), 50ms));
    EXPECT_EQ(status_line(timed_out), "HTTP/1.1 408 Request Timeout");
    for (int fd : idle) close(fd);
    EXPECT_TRUE(wait_until([&] { return status_line(http_exchange(port, "GET /x HTTP/1.1\r\n\r\n", 2s)) ==
                                        "HTTP/1.1 404 Not Found"; },
                           5s));
}

}  // namespace
