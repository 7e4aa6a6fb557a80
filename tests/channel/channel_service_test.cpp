// beertv-channel under a service manager: readiness, the watchdog's
// keep-alive and stopping over the notify socket (a path or an abstract
// name), and the drain after SIGTERM while SIGINT still ends at once.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <thread>

#include "channel_session.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

// Part of the drawn picture; once a viewer has received it, pictures are being sent.
const std::string TOP_OF_FRAME = ".-----";
// Compared with the very end of what a viewer received, line end included, so nothing may follow
// it.
const std::string CLOSING = "beertv-channel: the channel is closing; goodbye\r\n";

// The manager's end of the notify socket.
class notify_listener {
  public:
    explicit notify_listener(const std::string& name) {
        // Datagrams keep their bounds, so one recv gives exactly one notification.
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        // A leading @ is only the written form of an abstract name; in the address itself that
        // byte is zero, and no file is made.
        if (name[0] == '@') address.sun_path[0] = '\0';
        // The length covers exactly the bytes of the name. In an abstract name trailing zeros
        // would count as part of it, and the channel's messages would go to another address.
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }
    ~notify_listener() { close(fd_); }
    bool bound() const { return bound_; }
    // The next datagram within the time, or "" when none came.
    std::string next(std::chrono::milliseconds timeout) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, int(timeout.count())) <= 0) return {};
        char message[4096];
        const ssize_t n = recv(fd_, message, sizeof message, 0);
        return n > 0 ? std::string(message, size_t(n)) : std::string();
    }

  private:
    int fd_ = -1;
    bool bound_ = false;
};

TEST(ChannelService, SaysItIsReadyOnceOnTheAirKeepsTheWatchdogAndSaysItIsStopping) {
    temp_directory dir("channel-service");
    // The same run with a path and with an abstract name. Abstract names belong to no folder, so
    // the process id keeps two test runs apart.
    for (const std::string& name : {dir.file("notify"), "@beertv-channel-test-" + std::to_string(getpid())}) {
        SCOPED_TRACE(name);
        // Bound before the channel starts, so that its first message finds a receiver.
        notify_listener manager(name);
        ASSERT_TRUE(manager.bound());
        // The watchdog's limit is 400,000 microseconds, 0.4 s, so waiting up to 1 s for each
        // keep-alive below is ample.
        channel_instance channel(dir.path(), {"--drain", "1"}, {"NOTIFY_SOCKET=" + name, "WATCHDOG_USEC=400000"});
        ASSERT_TRUE(channel.on_air()) << channel.log();
        const std::string ready = manager.next(10s);
        EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
        // Ready means viewers are served at once.
        raw_viewer viewer(channel.port());
        EXPECT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
        int keepalives = 0;
        // Ends after four keep-alives, or early at any other message or at the empty string of a
        // timeout, which then fails the count.
        for (std::string m = manager.next(1s); m == "WATCHDOG=1" && keepalives < 4; m = manager.next(1s)) ++keepalives;
        EXPECT_EQ(keepalives, 4);
        channel.process().send(SIGTERM);
        std::string stopping;
        // Keep-alives sent before the stop may still be queued ahead of the message, so up to ten
        // are read to find it.
        for (int i = 0; i < 10 && stopping.find("STOPPING=1") == std::string::npos; ++i) stopping = manager.next(2s);
        EXPECT_NE(stopping.find("STOPPING=1"), std::string::npos) << stopping;
        EXPECT_TRUE(channel.process().wait(10s).exited);
    }
}

TEST(ChannelService, SigtermDrainsViewersWatchOnNewOnesAreServedThenEveryoneGetsTheEnding) {
    temp_directory dir("channel-service");
    // A minute into an airing, so that the drain's seconds fall in the song,
    // never in the break, whose screen has no television to wait for.
    const std::string epoch = std::to_string(std::time(nullptr) - 60);
    channel_instance channel(dir.path(), {"--drain", "3", "--proxy-from", "127.0.0.1", "--epoch", epoch});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    // Connects as a load balancer's health check does and returns the channel's whole answer.
    auto check = [&] {
        raw_viewer balancer(channel.port());
        // A PROXY protocol version 2 header: the 12-byte signature, then version 2 with the LOCAL
        // command, no address family and a length of zero. The length 16 is given because the
        // header holds zero bytes.
        balancer.send_bytes(std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16));
        balancer.read_until_closed(5s);
        return balancer.shown_bytes();
    };
    EXPECT_EQ(check(), "beertv-channel: on the air\r\n");
    // Viewers come from other loopback addresses than the one named by --proxy-from, so they need
    // send no PROXY header.
    raw_viewer before(channel.port(), 0, "127.0.0.2");
    ASSERT_TRUE(before.read_until_text(TOP_OF_FRAME, 30s));
    channel.process().send(SIGTERM);
    // The signal is handled in the other process at its own time, so the check is repeated until
    // the answer changes.
    EXPECT_TRUE(wait_until([&] { return check() == "beertv-channel: draining\r\n"; }, 2s, 50ms));
    raw_viewer during(channel.port(), 0, "127.0.0.3");
    EXPECT_TRUE(during.read_until_text(TOP_OF_FRAME, 30s)) << during.shown_bytes();
    const size_t had = before.received();
    before.read_for(1s);
    EXPECT_FALSE(before.closed());
    EXPECT_GT(before.received(), had);  // the pictures go on
    for (raw_viewer* v : {&before, &during}) {
        EXPECT_TRUE(v->read_until_closed(10s));
        EXPECT_TRUE(v->shown_bytes().ends_with(CLOSING));
    }
    const child_result result = channel.process().wait(10s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
}

// However long the drain, these end the channel at once.
TEST(ChannelService, SigintASecondSigtermOrNoDrainEndAtOnce) {
    struct ending_case {
        const char* name;
        std::vector<int> signals;
        const char* drain;
    };
    // A drain of 600 s is far beyond the 10 s waits below, so a channel that drained after all
    // would fail them.
    const std::vector<ending_case> cases = {
        {"SIGINT", {SIGINT}, "600"},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, "600"},
        {"SIGTERM then SIGINT", {SIGTERM, SIGINT}, "600"},
        {"SIGTERM without a drain", {SIGTERM}, "0"},
    };
    temp_directory dir("channel-service");
    for (const ending_case& c : cases) {
        SCOPED_TRACE(c.name);
        channel_instance channel(dir.path(), {"--drain", c.drain});
        ASSERT_TRUE(channel.on_air()) << channel.log();
        raw_viewer viewer(channel.port());
        ASSERT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
        for (int signal_number : c.signals) {
            channel.process().send(signal_number);
            // Gives the channel time to handle the first signal: a second SIGTERM sent while one
            // is still pending would merge with it.
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(viewer.read_until_closed(10s));
        EXPECT_TRUE(viewer.shown_bytes().ends_with(CLOSING));
        const child_result result = channel.process().wait(10s);
        // Ended by its own exit with status 0, not killed by the signal.
        EXPECT_TRUE(result.exited && result.status == 0);
    }
}

}  // namespace
