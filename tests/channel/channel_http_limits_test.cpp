// The channel's web server under its limits over time: connections beyond
// the limit, requests never finished, a crowd of idle connections.
#include <gtest/gtest.h>

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "channel/http_server.h"
#include "channel/sound_air.h"
#include "channel/ssh_transport.h"
#include "channel_session.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The song's stream runs at about 17.5 KB a second and never under 14 KB in
// any second of it.
constexpr size_t SONG_BYTES_PER_SECOND_AT_LEAST = 12'000;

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

namespace {

// Two thousand idle connections (never a request) beside one listener: the
// listener keeps its sound at the air's pace all along, and the idle ones
// are answered 408 and closed when their time is up.
TEST(ChannelHttp, ThousandsOfIdleConnectionsBesideAListenerThatKeepsItsSound) {
    constexpr int IDLE = 2000;
    temp_directory dir("channel-http-idle");
    channel_instance channel(dir.path(), {"--http", "127.0.0.1:0", "--max-viewers", "2100", "--epoch",
                                          std::to_string(epoch_for_position(SONG_POSITION_SECONDS))});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const int port = channel.http_port();
    ASSERT_TRUE(wait_until([&] { return channel.log().find("the page are ready") != std::string::npos; }, 60s, 50ms));
    const int listener = connect_loopback(port);
    const std::string request = "GET /sound.ogg HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(listener, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::vector<int> idle;
    for (int i = 0; i < IDLE; ++i) idle.push_back(connect_loopback(port));
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    // The listener's bytes, second by second, while the idle ones wait out
    // their time and after.
    size_t total = 0;
    std::vector<size_t> per_second;
    const auto start = std::chrono::steady_clock::now();
    for (int second = 0; second < int(HTTP_REQUEST_TIMEOUT_MS / 1000) + 3; ++second) {
        size_t got = 0;
        const auto until = start + std::chrono::seconds(second + 1);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char chunk[65536];
            const ssize_t n = recv(listener, chunk, sizeof chunk, 0);
            ASSERT_GT(n, 0) << "the listener was closed";
            got += size_t(n);
        }
        per_second.push_back(got);
        total += got;
    }
    // At the air's pace (the first second has the start-up burst).
    for (size_t s = 1; s < per_second.size(); ++s)
        EXPECT_GT(per_second[s], SONG_BYTES_PER_SECOND_AT_LEAST) << "second " << s;
    int answered = 0;
    for (int fd : idle) {
        char reply[256];
        const ssize_t n = recv(fd, reply, sizeof reply - 1, MSG_DONTWAIT);
        if (n > 0 && std::string_view(reply, size_t(n)).starts_with("HTTP/1.1 408 ")) ++answered;
        close(fd);
    }
    EXPECT_EQ(answered, IDLE);
    close(listener);
}

}  // namespace

namespace {

// At most --max-viewers listeners, over HTTP and ssh together: one more is
// told the channel is full. A listener that takes (almost) nothing for a
// minute is dropped; the one beside it keeps its sound.
TEST(ChannelSoundLimits, OneListenerTooManyIsToldAndOneThatTakesNothingIsDropped) {
    temp_directory dir("channel-listeners");
    channel_instance channel(dir.path(), {"--http", "127.0.0.1:0", "--max-viewers", "2", "--ssh", "127.0.0.1:0",
                                          "--host-key", dir.file("host_key"), "--epoch",
                                          std::to_string(epoch_for_position(SONG_POSITION_SECONDS))});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const int port = channel.http_port();
    ASSERT_TRUE(wait_until([&] { return channel.log().find("the page are ready") != std::string::npos; }, 60s, 50ms));
    const std::string request = "GET /sound.ogg HTTP/1.1\r\n\r\n";
    const int reading = connect_loopback(port), stalled = connect_loopback(port, 4096);
    ASSERT_EQ(send(reading, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    ASSERT_EQ(send(stalled, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));

    child_setup ssh;
    ssh.argv = {find_program("ssh"), "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
                "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "BatchMode=yes", "-p",
                std::to_string(channel.ssh_port()), "anyone@127.0.0.1", SSH_SOUND_COMMAND};
    ssh.stdout_path = dir.file("ssh.out");
    ssh.stderr_path = dir.file("ssh.err");
    const child_result full = run_to_end(ssh, 30s);
    EXPECT_TRUE(full.exited && full.status == 1);
    EXPECT_EQ(read_file(dir.file("ssh.err")), SSH_SOUND_FULL_LINE);
    EXPECT_EQ(read_file(dir.file("ssh.out")), "");

    // The reading one reads on; the stalled one reads nothing past the minute.
    size_t got = 0;
    bool reading_closed = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(STUCK_LISTENER_MS + 3'000);
    while (std::chrono::steady_clock::now() < until && !reading_closed) {
        pollfd p{reading, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[65536];
        const ssize_t n = recv(reading, chunk, sizeof chunk, 0);
        reading_closed = n <= 0;
        got += n > 0 ? size_t(n) : 0;
    }
    EXPECT_FALSE(reading_closed);
    EXPECT_GT(got, SONG_BYTES_PER_SECOND_AT_LEAST * (STUCK_LISTENER_MS / 1000));
    // What the stalled one still finds is what was on its way, then the end.
    bool stalled_closed = false;
    const auto drain_until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < drain_until && !stalled_closed) {
        pollfd p{stalled, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char chunk[65536];
        stalled_closed = recv(stalled, chunk, sizeof chunk, 0) <= 0;
    }
    channel.status_line();
    EXPECT_TRUE(stalled_closed) << "a listener that took nothing for a minute is dropped\n" << channel.log();
    ASSERT_TRUE(wait_until([&] { return channel.log().find("beertv-channel: 1 listeners;") != std::string::npos; }, 5s))
        << channel.log();
    close(reading);
    close(stalled);
}

}  // namespace
