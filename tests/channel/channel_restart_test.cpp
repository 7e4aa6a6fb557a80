// beertv-channel restarted without dropping anyone: SIGUSR2 starts its
// program file anew, which takes every listener and telnet connection.
// Debian's telnet clients in tmux and plain sockets watch across it (no
// picture stops for as long as a second, and what they show is the air),
// new clients are taken all along, the web listener goes on, a listener to
// the sound hears on in the same Ogg stream, and an ssh viewer is told to
// connect again. A new program that fails to start
// leaves the old one on the air.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "channel_session.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

const std::string TOP_OF_FRAME = ".-----";
const std::string RESTARTING = "beertv-channel: the channel is restarting; connect again in a moment";

// The channel run from a copy of its program file, which the test may replace.
class copied_channel {
  public:
    copied_channel(const temp_directory& dir, const std::vector<std::string>& arguments) : dir_(dir) {
        program_ = dir.file("beertv-channel");
        std::filesystem::copy_file(BEERTV_CHANNEL_BINARY, program_);
        child_setup setup;
        setup.argv = {program_, "--listen", "127.0.0.1:0"};
        setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
        setup.stderr_path = dir.file("channel.log");
        process_ = std::make_unique<child_process>(setup);
        port_ = port_after("on the air at 127.0.0.1:");
    }
    // The program that took over, if one did, is ended with the test.
    ~copied_channel() {
        const pid_t next = next_pid();
        if (next > 0 && read_file("/proc/" + std::to_string(next) + "/cmdline").find(program_) == 0) {
            kill(next, SIGKILL);
            wait_until([&] { return kill(next, 0) != 0; }, 10s);
        }
    }
    int port() const { return port_; }
    int port_after(const std::string& mark) {
        int port = 0;
        wait_until(
            [&] {
                const std::string text = log();
                const size_t at = text.find(mark);
                if (at != std::string::npos) port = std::atoi(text.c_str() + at + mark.size());
                return port > 0 || !process_->running();
            },
            60s, 20ms);
        return port;
    }
    std::string log() const { return read_file(dir_.file("channel.log")); }
    child_process& process() { return *process_; }
    const std::string& program() const { return program_; }
    pid_t next_pid() const {
        const std::string text = log();
        const size_t at = text.find("(this is pid ");
        return at == std::string::npos ? 0 : pid_t(std::atoi(text.c_str() + at + 13));
    }

  private:
    const temp_directory& dir_;
    std::string program_;
    std::unique_ptr<child_process> process_;
    int port_ = 0;
};

// A listener to the air's sound: every byte kept (an Ogg stream after the
// reply's head), and its longest wait for some.
struct sound_reader {
    int fd = -1;
    std::string bytes;
    bool closed = false;
    std::chrono::steady_clock::time_point last;
    double longest_ms = 0;

    ~sound_reader() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
        bytes.clear();
        closed = false;
        longest_ms = 0;
    }
    // True once the reply is a 200 (the sound is coded a few seconds after the start).
    bool open(int port) {
        fd = connect_loopback(port);
        const std::string request = "GET /sound.ogg HTTP/1.1\r\nHost: x\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        for (int i = 0; i < 100 && bytes.find("\r\n\r\n") == std::string::npos && !closed; ++i) read_some(20);
        last = std::chrono::steady_clock::now();
        return bytes.starts_with("HTTP/1.1 200");
    }
    void read_some(int timeout_ms) {
        pollfd ready{fd, POLLIN, 0};
        if (closed || poll(&ready, 1, timeout_ms) <= 0) return;
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) {
            closed = n == 0 || (errno != EAGAIN && errno != EINTR);
            return;
        }
        bytes.append(chunk, size_t(n));
        const auto now = std::chrono::steady_clock::now();
        longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    // The Ogg pages after the head: one stream (one serial), numbered on without a gap.
    std::string stream_problems(size_t& pages) const {
        size_t at = bytes.find("\r\n\r\n") + 4;
        uint32_t serial = 0, sequence = 0;
        pages = 0;
        while (at + 27 <= bytes.size()) {
            if (bytes.compare(at, 4, "OggS") != 0) return "no page at " + std::to_string(at);
            const auto u32 = [&](size_t o) {
                uint32_t v = 0;
                for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + o + size_t(i)]);
                return v;
            };
            const size_t segments = uint8_t(bytes[at + 26]);
            if (at + 27 + segments > bytes.size()) break;
            size_t body = 0;
            for (size_t i = 0; i < segments; ++i) body += uint8_t(bytes[at + 27 + i]);
            if (at + 27 + segments + body > bytes.size()) break;
            if (pages > 0 && u32(14) != serial) return "another stream from page " + std::to_string(pages);
            if (pages > 0 && u32(18) != sequence + 1)
                return "page " + std::to_string(pages) + " numbered " + std::to_string(u32(18)) + " after " +
                       std::to_string(sequence);
            serial = u32(14);
            sequence = u32(18);
            ++pages;
            at += 27 + segments + body;
        }
        return "";
    }
};

// The longest time, in milliseconds, a viewer went without a byte while
// the others were read in turn, until the time is up.
struct watched_viewers {
    std::vector<std::unique_ptr<raw_viewer>> viewers;
    std::vector<std::chrono::steady_clock::time_point> last;
    std::vector<double> longest_ms;
    sound_reader* sound = nullptr;

    void read_for(std::chrono::milliseconds duration) {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            if (sound != nullptr) sound->read_some(0);
            for (size_t i = 0; i < viewers.size(); ++i) {
                const size_t had = viewers[i]->received();
                viewers[i]->read_for(2ms);
                const auto now = std::chrono::steady_clock::now();
                if (viewers[i]->received() != had) {
                    longest_ms[i] = std::max(longest_ms[i], std::chrono::duration<double, std::milli>(now - last[i]).count());
                    last[i] = now;
                }
            }
        }
    }
};

bool pane_shows_air(tmux_session& session, int64_t epoch) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        timespec from = realtime_now();
        from.tv_sec -= 1;
        const pane p = session.capture();
        const std::vector<std::string> screens = air_screens_between(epoch, from, realtime_now());
        std::string text;
        for (int row = 0; row < RECORDING_ROWS; ++row) {
            std::string line = p.rows[size_t(row)];
            line.erase(line.find_last_not_of(' ') + 1);
            text += line + "\n";
        }
        if (is_one_of(text, screens)) return true;
    }
    return false;
}

TEST(ChannelRestart, ViewersWatchOnAcrossARestartAndNoConnectionIsRefused) {
    const std::string telnet = find_program("telnet");
    ASSERT_FALSE(telnet.empty()) << "telnet is not installed (tools/packages-test has it)";
    const std::string ssh = find_program("ssh");
    ASSERT_FALSE(ssh.empty()) << "ssh is not installed (tools/packages-test has openssh-client)";
    temp_directory dir("channel-restart");
    const int64_t epoch = epoch_for_position(300);
    // Every client comes from 127.0.0.1: room for all the newcomers.
    copied_channel channel(dir, {"--epoch", std::to_string(epoch), "--ssh", "127.0.0.1:0", "--host-key",
                                 dir.file("host_key"), "--http", "127.0.0.1:0", "--per-address", "1000"});
    ASSERT_GT(channel.port(), 0) << channel.log();
    const int ssh_port = channel.port_after("on the air over ssh at 127.0.0.1:");
    const int http_port = channel.port_after("over http at 127.0.0.1:");

    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    tmux_session first(dir.file("a"), telnet + " 127.0.0.1 " + std::to_string(channel.port()), 80, 24);
    tmux_session second(dir.file("b"), telnet + " 127.0.0.1 " + std::to_string(channel.port()), 80, 24);
    for (tmux_session* s : {&first, &second})
        ASSERT_TRUE(wait_until([&] { return s->capture().text().find(TOP_OF_FRAME) != std::string::npos; }, 30s, 50ms));
    watched_viewers watched;
    for (int i = 0; i < 3; ++i) {
        watched.viewers.push_back(std::make_unique<raw_viewer>(channel.port()));
        ASSERT_TRUE(watched.viewers.back()->read_until_text(TOP_OF_FRAME, 30s));
    }
    // A listener to the sound, as a player holds it.
    sound_reader listener;
    ASSERT_TRUE(wait_until(
        [&] {
            listener.reset();
            return listener.open(http_port);
        },
        30s, 200ms))
        << listener.bytes.substr(0, 200);
    watched.sound = &listener;
    watched.last.assign(3, std::chrono::steady_clock::now());
    watched.longest_ms.assign(3, 0);
    child_setup client;
    client.argv = {ssh, "-tt", "-p", std::to_string(ssh_port), "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                   "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "anyone@127.0.0.1"};
    client.stdout_path = dir.file("ssh.out");
    child_process over_ssh(client);
    ASSERT_TRUE(wait_until([&] { return read_file(dir.file("ssh.out")).find(TOP_OF_FRAME) != std::string::npos; },
                           30s, 50ms));
    // A request begun before the restart and finished after the handover.
    const int half_request = connect_loopback(http_port);
    ASSERT_GE(half_request, 0);
    send(half_request, "GET /healthz HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
    watched.read_for(500ms);

    channel.process().send(SIGUSR2);
    // Newcomers all along, while the new program records the show and takes over.
    std::vector<std::unique_ptr<raw_viewer>> newcomers;
    const auto started = std::chrono::steady_clock::now();
    bool request_finished = false;
    std::chrono::steady_clock::time_point handed_at{};
    while (channel.process().running() && std::chrono::steady_clock::now() - started < 60s) {
        newcomers.push_back(std::make_unique<raw_viewer>(channel.port()));
        watched.read_for(100ms);
        // Finished a while after the handover, when the old program would have left.
        if (handed_at == std::chrono::steady_clock::time_point{} &&
            channel.log().find("handed over to the new program") != std::string::npos)
            handed_at = std::chrono::steady_clock::now();
        if (!request_finished && handed_at != std::chrono::steady_clock::time_point{} &&
            std::chrono::steady_clock::now() - handed_at > 600ms)
            request_finished = send(half_request, "Host: x\r\n\r\n", 11, MSG_NOSIGNAL) == 11;
    }
    std::string answer(256, '\0');
    const ssize_t answered = recv(half_request, answer.data(), answer.size(), MSG_DONTWAIT);
    close(half_request);
    EXPECT_TRUE(request_finished);
    EXPECT_TRUE(answered > 0 && answer.starts_with("HTTP/1.1 200")) << answer;
    const child_result old = channel.process().wait(10s);
    EXPECT_TRUE(old.exited && old.status == 0) << channel.log();
    EXPECT_NE(channel.log().find("handed over to the new program"), std::string::npos) << channel.log();
    ASSERT_GT(channel.next_pid(), 0) << channel.log();
    newcomers.push_back(std::make_unique<raw_viewer>(channel.port()));
    watched.read_for(2s);

    for (size_t i = 0; i < watched.viewers.size(); ++i) {
        EXPECT_FALSE(watched.viewers[i]->closed()) << i;
        EXPECT_LT(watched.longest_ms[i], 1000.0) << "viewer " << i << " went without pictures this long";
        timespec from = realtime_now();
        from.tv_sec -= 1;
        watched.viewers[i]->read_for(100ms);
        EXPECT_TRUE(is_one_of(screen_text(watched.viewers[i]->screen()), air_screens_between(epoch, from, realtime_now())))
            << screen_text(watched.viewers[i]->screen());
    }
    // The sound's listener heard on, in the same Ogg stream, which a decoder takes whole.
    EXPECT_FALSE(listener.closed);
    EXPECT_LT(listener.longest_ms, 1000.0);
    size_t pages = 0;
    EXPECT_EQ(listener.stream_problems(pages), "");
    EXPECT_GT(pages, 200u);
    ASSERT_TRUE(write_file(dir.file("heard.ogg"), listener.bytes.substr(listener.bytes.find("\r\n\r\n") + 4)));
    child_setup decode;
    decode.argv = {find_program("ffmpeg"), "-v", "error", "-i", dir.file("heard.ogg"), "-f", "null", "-"};
    decode.stderr_path = dir.file("ffmpeg.err");
    const child_result decoded = run_to_end(decode, 60s);
    EXPECT_TRUE(decoded.exited && decoded.status == 0);
    EXPECT_EQ(read_file(dir.file("ffmpeg.err")), "");
    EXPECT_GT(newcomers.size(), 5u);
    for (auto& n : newcomers) EXPECT_TRUE(n->read_until_text(TOP_OF_FRAME, 30s)) << n->shown_bytes();
    EXPECT_TRUE(wait_until([&] { return read_file(dir.file("ssh.out")).find(RESTARTING) != std::string::npos; }, 10s))
        << read_file(dir.file("ssh.out"));
    EXPECT_NE(http_exchange(http_port, "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 10s).find("HTTP/1.1 200"),
              std::string::npos);
    // The telnet clients are still connected and see the air, now from the new program.
    for (tmux_session* s : {&first, &second}) {
        EXPECT_TRUE(pane_shows_air(*s, epoch)) << s->capture().text();
        EXPECT_EQ(s->capture().text().find("Connection closed"), std::string::npos) << s->capture().text();
    }
    ASSERT_TRUE(first.send_keys({"Escape"}));
    EXPECT_TRUE(wait_until(
        [&] { return first.capture().text().find("beertv-channel: thanks for watching") != std::string::npos; }, 10s, 50ms))
        << first.capture().text();
}

// The program file replaced by one that cannot take over: the old program
// says so and airs on, its viewers and listeners as they were.
TEST(ChannelRestart, ANewProgramThatFailsLeavesTheOldOneOnTheAir) {
    struct failure_case {
        const char* name;
        const char* content;
        mode_t mode;
        const char* said;
    };
    const std::vector<failure_case> cases = {
        {"a program that exits", "#!/bin/sh\nexit 3\n", 0755, "exited with status 3"},
        {"a file that cannot be run", "not a program\n", 0644, "exited with status 127"},
        {"a program that goes away without a word", "#!/bin/sh\nexec 0<&- 1>&- 2>&-\nsleep 0.5\n", 0755,
         "ended before it was ready"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_directory dir("channel-restart");
        copied_channel channel(dir, {"--epoch", std::to_string(epoch_for_position(300))});
        ASSERT_GT(channel.port(), 0) << channel.log();
        raw_viewer viewer(channel.port());
        ASSERT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
        // Put in place as an upgrade is: a new file renamed over the old name.
        ASSERT_TRUE(write_file(dir.file("replacement"), c.content));
        chmod(dir.file("replacement").c_str(), c.mode);
        std::filesystem::rename(dir.file("replacement"), channel.program());
        channel.process().send(SIGUSR2);
        EXPECT_TRUE(wait_until([&] { return channel.log().find("this one stays on the air") != std::string::npos; }, 30s))
            << channel.log();
        EXPECT_NE(channel.log().find(c.said), std::string::npos) << channel.log();
        const size_t had = viewer.received();
        viewer.read_for(1s);
        EXPECT_FALSE(viewer.closed());
        EXPECT_GT(viewer.received(), had);
        raw_viewer newcomer(channel.port());
        EXPECT_TRUE(newcomer.read_until_text(TOP_OF_FRAME, 30s));
        EXPECT_TRUE(channel.process().running());
    }
}

}  // namespace
