// beertv-channel over ssh, with Debian's OpenSSH client in a real terminal
// and with libssh clients of our own: the air as the recorder has it, the
// window followed, ESC, every request beyond watching refused, half-open
// connections in a flood, hundreds of viewers at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channel/air.h"
#include "channel/timeline.h"
#include "common/time_grid.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

// Helper programs from the same build: the first prints a line for each request it tries, the
// second opens many viewers and prints a line of totals that crowd_line reads.
constexpr char SSH_REQUESTS[] = BEERTV_BUILD_DIR "/tests/ssh_requests";
constexpr char SSH_CROWD[] = BEERTV_BUILD_DIR "/tests/ssh_crowd";
constexpr char CHANNEL[] = BEERTV_BUILD_DIR "/src/channel/beertv-channel";
constexpr char PICTURE_MARK[] = "\x1b[u";  // every picture of the song starts with it

int64_t unix_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The recording the channel airs, made once per test program.
const timeline& recorded() {
    // A failed recording leaves made false, so the next call tries again; the failure is reported,
    // but the caller still gets the timeline as it stands.
    static timeline aired;
    static bool made = false;
    if (!made) {
        std::string error;
        made = record_timeline(aired, error);
        EXPECT_TRUE(made) << error;
    }
    return aired;
}

// An epoch that puts the air a minute into the airing: the song, a new picture every 46 ms.
int64_t epoch_in_the_song() { return unix_now_ns() / 1'000'000'000 - 60; }

// The channel with an ssh listener on a free loopback port.
class channel_run {
  public:
    // The host key file need not exist: the first test counts on the channel making it. Extra
    // arguments go behind the fixed ones, and the port is 0 if the channel did not come on the air
    // over ssh.
    channel_run(const temp_directory& directory, int64_t epoch, const std::vector<std::string>& extra = {}) {
        child_setup setup;
        setup.argv = {CHANNEL, "--listen", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--host-key",
                      directory.file("host_key"), "--epoch", std::to_string(epoch)};
        setup.argv.insert(setup.argv.end(), extra.begin(), extra.end());
        setup.stderr_path = directory.file("channel.err");
        errors_ = setup.stderr_path;
        process_ = std::make_unique<child_process>(setup);
        // The wait also ends when the process does, so a channel that refuses to start fails at
        // once instead of after two minutes.
        wait_until([&] { return port_from_log() != 0 || !process_->running(); }, 120s, 20ms);
        port_ = port_from_log();
    }
    int ssh_port() const { return port_; }
    std::string log() const { return read_file(errors_); }
    bool running() { return process_->running(); }
    child_process& process() { return *process_; }

  private:
    // Gives 0 both while the line is missing and while no number follows it. The number is read up
    // to the first character that is no digit.
    int port_from_log() const {
        const std::string text = read_file(errors_);
        const std::string mark = "on the air over ssh at 127.0.0.1:";
        const size_t at = text.find(mark);
        return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + mark.size());
    }
    std::string errors_;
    std::unique_ptr<child_process> process_;
    int port_ = 0;
};

// Nothing of the user's own ssh setup takes part: no configuration, no remembered hosts, no keys,
// and no prompts that would wait for an answer. The command stops after the port, so callers add
// options and the destination.
std::vector<std::string> openssh_command(const temp_directory& directory, int port) {
    return {find_program("ssh"), "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
            "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "BatchMode=yes", "-o",
            "IdentityFile=" + directory.file("no_such_key"), "-p", std::to_string(port)};
}

// The words must not hold single quotes themselves. The blank after the last word lets the caller
// append the destination directly.
std::string shell_quoted(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += "'" + w + "' ";
    return line;
}

// The pane's top left, where the television stands, as screen_text writes a screen.
std::string television_of(const pane& p) {
    std::string text;
    for (int row = 0; row < RECORDING_ROWS && row < int(p.rows.size()); ++row) {
        std::string line = p.rows[size_t(row)].substr(0, RECORDING_COLUMNS);
        // For a blank row the search gives npos, and adding 1 makes it 0, so the whole row is
        // erased and an empty line remains.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

// The pane's text with rows run together, so a line the terminal wrapped reads whole.
std::string flattened(const pane& p) {
    std::string text;
    for (std::string row : p.rows) {
        row.erase(row.find_last_not_of(' ') + 1);
        text += row;
    }
    return text;
}

// Every screen the recorder's terminal shows between two moments, one per picture.
std::set<std::string> air_screens_between(int64_t epoch, int64_t from_ns, int64_t to_ns) {
    // A set, because the steps are shorter than a picture lasts and most pictures come up more
    // than once.
    std::set<std::string> screens;
    // The air is state shared by start_air, advance_air and air_screen, so every call starts it
    // afresh and does not depend on where the last one left it.
    start_air(recorded(), epoch);
    // Half a picture's length in nanoseconds, about 23 ms for pictures of 46 ms, so no picture can
    // fall between two steps. The loop runs one step past the end for the same reason.
    const int64_t step = int64_t(1e9 * PICTURE_INTERVAL / SAMPLE_RATE / 2);
    for (int64_t t = from_ns; t <= to_ns + step; t += step) {
        const air_moment m = air_moment_at(t / 1'000'000'000, t % 1'000'000'000, epoch, air_period());
        // A position before the one at from_ns means the period wrapped. Advancing only goes
        // forward, so the air goes back to its start first and is then brought up to the new
        // position.
        if (m.position < air_moment_at(from_ns / 1'000'000'000, from_ns % 1'000'000'000, epoch, air_period()).position)
            start_air(recorded(), epoch);  // a new airing began in between
        advance_air(m);
        screens.insert(screen_text(air_screen()));
    }
    return screens;
}

// Only the start of the top row is compared, so a television standing anywhere else in the pane
// does not count.
bool has_television(const pane& p) { return !p.rows.empty() && p.rows[0].rfind(".-----", 0) == 0; }

TEST(channel_over_ssh, openssh_in_a_terminal_sees_the_air_follows_its_window_and_leaves_with_escape) {
    ASSERT_NE(find_program("ssh"), "") << "the OpenSSH client (openssh-client) is needed";
    ASSERT_NE(find_program("tmux"), "") << "tmux is needed";
    temp_directory directory("ssh-viewer");
    const int64_t epoch = epoch_in_the_song();
    recorded();
    channel_run channel(directory, epoch);
    ASSERT_NE(channel.ssh_port(), 0) << channel.log();
    EXPECT_NE(channel.log().find("made the ssh host key " + directory.file("host_key") + " (ed25519); its fingerprint is SHA256:"),
              std::string::npos)
        << channel.log();

    const std::string command = "HOME='" + directory.path() + "' " +
                                shell_quoted(openssh_command(directory, channel.ssh_port())) +
                                "anyone@127.0.0.1; echo \"ssh exited $?\"";
    const int64_t joined_ns = unix_now_ns();
    tmux_session terminal(directory.path(), command, 80, 24);
    ASSERT_TRUE(terminal.started());

    // The whole television as the recorder's terminal has it at the air
    // position, give or take the time a capture takes (a capture may catch a
    // picture half painted: the next one is taken then).
    std::string shown;
    std::set<std::string> expected;
    int64_t matched_ns = 0;
    EXPECT_TRUE(wait_until([&] {
        const int64_t before = unix_now_ns();
        shown = television_of(terminal.capture());
        expected = air_screens_between(epoch, before - 200'000'000, unix_now_ns());
        matched_ns = unix_now_ns();
        return expected.count(shown) == 1;
    }, 60s, 50ms)) << "shown:\n" << shown << "on the air then, for one:\n" << *expected.begin();
    std::printf("the television stood in the ssh viewer's terminal %.2f s after ssh started\n",
                double(matched_ns - joined_ns) / 1e9);
    pane seen;

    // A window too small for the television gets the line saying so, and the
    // television comes back when the window is big enough again.
    const std::string tmux = find_program("tmux"), socket = directory.file("tmux.socket");
    ASSERT_TRUE(run_tmux_command(tmux, socket, directory.path(), {"resize-window", "-t", "show", "-x", "60", "-y", "15"}));
    EXPECT_TRUE(wait_until([&] {
        return flattened(seen = terminal.capture()).find("the window is 60x15;the television needs 65x18") !=
               std::string::npos;
    }, 30s)) << seen.text();
    ASSERT_TRUE(run_tmux_command(tmux, socket, directory.path(), {"resize-window", "-t", "show", "-x", "80", "-y", "24"}));
    EXPECT_TRUE(wait_until([&] { return has_television(seen = terminal.capture()); }, 30s)) << seen.text();

    ASSERT_TRUE(terminal.send_keys({"Escape"}));
    EXPECT_TRUE(wait_until([&] { return flattened(seen = terminal.capture()).find("ssh exited 0") != std::string::npos; },
                           30s))
        << seen.text();
    EXPECT_NE(flattened(seen).find("beertv-channel: thanks for watching"), std::string::npos) << seen.text();
    EXPECT_TRUE(channel.running());
}

TEST(channel_over_ssh, every_request_beyond_watching_is_refused) {
    ASSERT_NE(find_program("ssh"), "") << "the OpenSSH client (openssh-client) is needed";
    temp_directory directory("ssh-refusals");
    channel_run channel(directory, epoch_in_the_song());
    ASSERT_NE(channel.ssh_port(), 0) << channel.log();
    const std::string port = std::to_string(channel.ssh_port());

    struct refusal {
        const char* what;
        std::vector<std::string> arguments;
        const char* complaint;
    };
    // Each case goes through OpenSSH's own client and is known by its complaint. For the remote
    // forward, ExitOnForwardFailure makes the client leave when refused; with -N alone it would
    // stay connected until the time ran out.
    const refusal cases[] = {
        {"a command", {"anyone@127.0.0.1", "id"}, "exec request failed on channel 0"},
        {"a subsystem", {"-s", "anyone@127.0.0.1", "sftp"}, "subsystem request failed on channel 0"},
        {"a forwarded connection", {"-W", "127.0.0.1:" + port, "anyone@127.0.0.1"}, "stdio forwarding failed"},
        {"a remote forward",
         {"-o", "ExitOnForwardFailure=yes", "-N", "-R", "0:127.0.0.1:9", "anyone@127.0.0.1"},
         "remote port forwarding failed"},
    };
    for (const refusal& c : cases) {
        child_setup setup;
        setup.argv = openssh_command(directory, channel.ssh_port());
        setup.argv.insert(setup.argv.end(), c.arguments.begin(), c.arguments.end());
        setup.environment = {"HOME=" + directory.path()};
        setup.stdout_path = directory.file("ssh.out");
        setup.stderr_path = directory.file("ssh.err");
        const child_result result = run_to_end(setup, 60s);
        // OpenSSH exits with 255 for an error of its own; a command that had been run would pass
        // on its own status instead.
        EXPECT_TRUE(result.exited && result.status == 255) << c.what << ": status " << result.status;
        EXPECT_NE(read_file(setup.stderr_path).find(c.complaint), std::string::npos)
            << c.what << ": " << read_file(setup.stderr_path);
        // Nothing may reach standard output, neither a command's result nor a picture of the
        // television.
        EXPECT_EQ(read_file(setup.stdout_path), "") << c.what;
    }

    // All of them over one connection, and what a viewer needs after them.
    child_setup probe;
    probe.argv = {SSH_REQUESTS, port};
    probe.stdout_path = directory.file("requests.txt");
    const child_result result = run_to_end(probe, 60s);
    EXPECT_TRUE(result.exited && result.status == 0);
    // The whole output is compared, so a missing, added or reordered line fails too. The terminal,
    // the shell and the television come after the refusals: being refused must not cost the viewer
    // its session.
    EXPECT_EQ(read_file(probe.stdout_path),
              "password accepted\n"
              "session accepted\n"
              "second-session refused\n"
              "env refused\n"
              "exec refused\n"
              "subsystem refused\n"
              "x11 refused\n"
              "direct-tcpip refused\n"
              "tcpip-forward refused\n"
              "pty accepted\n"
              "shell accepted\n"
              "television accepted\n"
              "channel-towards-client refused\n"
              "endless-requests refused\n");
    EXPECT_TRUE(channel.running());
}

// A loopback connection from the given source address that sends the
// client's greeting or nothing at all, and then nothing more.
int half_open(const char* source, int port, bool greet) {
    // The caller owns the descriptor and closes it; -1 means that the address could not be bound
    // or the connection not made.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    // The greeting is 15 bytes with its line end. MSG_NOSIGNAL matters because the channel may
    // already have closed the connection, and a SIGPIPE would end the test program.
    if (greet) [[maybe_unused]] ssize_t n = send(fd, "SSH-2.0-flood\r\n", 15, MSG_NOSIGNAL);
    return fd;
}

// Connections the channel has closed: they read the end (after its greeting).
int closed_by_peer(const std::vector<int>& fds) {
    int closed = 0;
    char buffer[4096];
    for (int fd : fds) {
        // Whatever the channel sent is read away first, since the end shows only behind it.
        // Nothing waits: a connection still open with nothing to read is left uncounted.
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            // A reset counts as closed like a plain end. A closed socket goes on reporting its
            // end, so repeated calls give the total so far and not just the new ones.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
            break;
        }
    }
    return closed;
}

// The -1 marks a total that was never read, so output without the line cannot pass for a crowd of
// nobody with no failures.
struct crowd_totals {
    long long sessions = -1, failed = -1, bytes = -1, markers = -1, min_markers = -1, setup_ms = -1;
};

crowd_totals crowd_line(const std::string& output) {
    crowd_totals t;
    const size_t at = output.find("total ");
    // Fields are filled from left to right up to the first mismatch, and the rest stay -1.
    if (at != std::string::npos)
        std::sscanf(output.c_str() + at, "total sessions %lld failed %lld bytes %lld markers %lld min_markers %lld setup_ms %lld",
                    &t.sessions, &t.failed, &t.bytes, &t.markers, &t.min_markers, &t.setup_ms);
    return t;
}

// Only describes the run; the caller starts it, either waiting for its end or beside other work.
// The name keeps the output of two runs in one directory apart.
child_setup crowd(const temp_directory& directory, const std::string& name, int port, int count, int seconds,
                  int workers) {
    child_setup setup;
    setup.argv = {SSH_CROWD, std::to_string(port), std::to_string(count), std::to_string(seconds), "--workers",
                  std::to_string(workers), "--marker", PICTURE_MARK};
    setup.stdout_path = directory.file(name + ".txt");
    setup.stderr_path = directory.file(name + ".err");
    return setup;
}

TEST(channel_over_ssh, a_flood_of_half_open_connections_keeps_no_viewer_out) {
    temp_directory directory("ssh-flood");
    // At most 8 handshakes from one address.
    channel_run channel(directory, epoch_in_the_song(), {"--per-address", "8"});
    ASSERT_NE(channel.ssh_port(), 0) << channel.log();

    child_setup watching = crowd(directory, "watching", channel.ssh_port(), 1, 8, 1);
    child_process viewer(watching);
    // Viewing before the flood comes: a handshake still going on (on a busy
    // machine) would rightly be pushed out as the oldest.
    ASSERT_TRUE(wait_until(
        [&] {
            channel.process().send(SIGUSR1);
            return channel.log().find("beertv-channel: 1 viewers;") != std::string::npos;
        },
        30s, 200ms))
        << channel.log();

    // 12 addresses, 10 connections each: 2 of each turned away at once, and
    // of the 96 let in beyond the bound of 64 the oldest pushed out.
    std::vector<int> flood;
    for (int address = 2; address < 14; ++address) {
        const std::string source = "127.0.0." + std::to_string(address);
        for (int i = 0; i < 10; ++i) {
            const int fd = half_open(source.c_str(), channel.ssh_port(), i % 2 == 0);
            if (fd >= 0) flood.push_back(fd);
        }
    }
    ASSERT_EQ(flood.size(), 120u);
    EXPECT_TRUE(wait_until([&] { return closed_by_peer(flood) >= 120 - 64; }, 30s)) << closed_by_peer(flood);

    // A newcomer gets in beside them, and the viewer watching all along kept getting pictures.
    child_setup newcomer = crowd(directory, "newcomer", channel.ssh_port(), 1, 3, 1);
    const child_result joined = run_to_end(newcomer, 60s);
    EXPECT_TRUE(joined.exited && joined.status == 0);
    const crowd_totals late = crowd_line(read_file(newcomer.stdout_path));
    EXPECT_EQ(late.sessions, 1);
    EXPECT_EQ(late.failed, 0);
    EXPECT_GT(late.min_markers, 0) << read_file(newcomer.stdout_path);

    const child_result watched = viewer.wait(60s);
    EXPECT_TRUE(watched.exited && watched.status == 0);
    const crowd_totals early = crowd_line(read_file(watching.stdout_path));
    EXPECT_EQ(early.sessions, 1);
    EXPECT_GT(early.min_markers, 20) << read_file(watching.stdout_path);

    // The handshakes' time runs out: every half-open connection is closed.
    EXPECT_TRUE(wait_until([&] { return closed_by_peer(flood) == 120; }, 60s)) << closed_by_peer(flood);
    for (int fd : flood) close(fd);
    EXPECT_TRUE(channel.running());
}

TEST(channel_over_ssh, hundreds_of_viewers_at_once_all_get_the_pictures) {
    temp_directory directory("ssh-crowd");
    channel_run channel(directory, epoch_in_the_song(), {"--per-address", "1000"});
    ASSERT_NE(channel.ssh_port(), 0) << channel.log();
    // 300 viewers for 5 seconds, shared between two workers of the helper program.
    child_setup setup = crowd(directory, "crowd", channel.ssh_port(), 300, 5, 2);
    const child_result result = run_to_end(setup, 120s);
    EXPECT_TRUE(result.exited && result.status == 0) << read_file(setup.stderr_path);
    const crowd_totals totals = crowd_line(read_file(setup.stdout_path));
    // Sessions and failures are checked apart, so a viewer that never got as far as a session is
    // noticed too.
    EXPECT_EQ(totals.sessions, 300) << read_file(setup.stdout_path);
    EXPECT_EQ(totals.failed, 0);
    // Five seconds of song are about a hundred pictures; each viewer got a good part of them.
    EXPECT_GT(totals.min_markers, 10) << read_file(setup.stdout_path);
    EXPECT_TRUE(channel.running());
}

// The channel's resident memory, in KiB.
long resident_kib(pid_t pid) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Clients that ask for what OpenSSH never would: a maximum packet too small
// for a picture is turned away before it views (one of 10 bytes would hang
// libssh's writing), a window never opened costs nothing, and a viewer beside
// them keeps getting the pictures all along.
TEST(channel_over_ssh, a_client_with_tiny_packets_or_a_shut_window_takes_nothing_from_others) {
    const std::string python = "/usr/bin/python3";
    child_setup probe;
    probe.argv = {python, "-c", "import paramiko"};
    ASSERT_EQ(run_to_end(probe, 30s).status, 0) << "paramiko (python3-paramiko) is needed";
    temp_directory directory("ssh-packets");
    channel_run channel(directory, epoch_in_the_song());
    ASSERT_NE(channel.ssh_port(), 0) << channel.log();
    child_setup watching = crowd(directory, "beside", channel.ssh_port(), 1, 8, 1);
    child_process beside(watching);
    std::this_thread::sleep_for(1500ms);  // the viewer beside is watching
    // What the channel makes at start-up besides (the sound, the page) is made.
    ASSERT_TRUE(wait_until([&] { return channel.log().find("the page are ready") != std::string::npos; }, 60s))
        << channel.log();
    const long memory_before = resident_kib(channel.process().pid());

    const struct {
        int max_packet, window;
        bool refused;
    } clients[] = {
        {10, 2 << 20, true}, {1000, 2 << 20, true}, {1023, 2 << 20, true},
        {1024, 0, false},  // viewing, but nothing can be sent
        {1024, 2 << 20, false}, {32768, 2 << 20, false},
    };
    for (const auto& c : clients) {
        child_setup client;
        client.argv = {python, BEERTV_SOURCE_DIR "/tests/channel/ssh_packet_client.py", std::to_string(channel.ssh_port()),
                       std::to_string(c.max_packet), std::to_string(c.window), "1"};
        client.stdout_path = directory.file("client.out");
        client.stderr_path = directory.file("client.err");
        const child_result result = run_to_end(client, 30s);
        const std::string said = read_file(client.stdout_path);
        const std::string what = "max packet " + std::to_string(c.max_packet) + ", window " + std::to_string(c.window);
        EXPECT_TRUE(result.exited && result.status == 0) << what << ": " << read_file(client.stderr_path);
        EXPECT_EQ(said.starts_with("refused"), c.refused) << what << ": " << said;
        if (!c.refused) {
            EXPECT_EQ(said.starts_with("received 0\n"), c.window == 0) << what << ": " << said;
        }
    }
    const long memory_after = resident_kib(channel.process().pid());
    EXPECT_LT(memory_after - memory_before, 8 * 1024) << memory_before << " KiB before, " << memory_after << " after";

    const child_result watched = beside.wait(60s);
    EXPECT_TRUE(watched.exited && watched.status == 0);
    // Eight seconds of song are some 170 pictures: the viewer beside gets
    // most of them (each tiny-packet client, let in, held the channel up for
    // as long as it stayed, and it was the memory that showed it).
    const crowd_totals got = crowd_line(read_file(watching.stdout_path));
    EXPECT_EQ(got.sessions, 1);
    EXPECT_GT(got.min_markers, 60) << read_file(watching.stdout_path);
    EXPECT_TRUE(channel.running());
}

// OpenSSH's client with a pty forced on it and its output in a file.
child_setup openssh_viewer(const temp_directory& directory, int port, const std::string& name) {
    child_setup setup;
    setup.argv = openssh_command(directory, port);
    // The doubled option forces a pty even though the client's own input is no terminal; the
    // output can then go to a file and still be what a terminal would get.
    setup.argv.insert(setup.argv.end(), {"-tt", "anyone@127.0.0.1"});
    setup.environment = {"HOME=" + directory.path()};
    setup.stdout_path = directory.file(name + ".out");
    setup.stderr_path = directory.file(name + ".err");
    return setup;
}

TEST(channel_over_ssh, a_full_channel_says_so_and_the_channel_closing_says_goodbye) {
    ASSERT_NE(find_program("ssh"), "") << "the OpenSSH client (openssh-client) is needed";
    temp_directory directory("ssh-full");
    channel_run channel(directory, epoch_in_the_song(), {"--max-viewers", "1"});
    ASSERT_NE(channel.ssh_port(), 0) << channel.log();

    const child_setup first = openssh_viewer(directory, channel.ssh_port(), "first");
    child_process watching(first);
    // A picture in the file proves that the first viewer holds the only place before the second
    // one asks for it.
    ASSERT_TRUE(wait_until([&] { return read_file(first.stdout_path).find(PICTURE_MARK) != std::string::npos; }, 60s))
        << read_file(first.stderr_path);

    const child_setup second = openssh_viewer(directory, channel.ssh_port(), "second");
    const child_result turned_away = run_to_end(second, 60s);
    // Being turned away is an ordinary end of the session: the line comes on standard output and
    // the client exits with 0, unlike the refused requests with their 255.
    EXPECT_TRUE(turned_away.exited && turned_away.status == 0) << read_file(second.stderr_path);
    EXPECT_NE(read_file(second.stdout_path).find("beertv-channel: the channel is full; try again later"),
              std::string::npos)
        << read_file(second.stdout_path);

    channel.process().send(SIGTERM);
    const child_result ended = channel.process().wait(60s);
    EXPECT_TRUE(ended.exited && ended.status == 0);
    // The client must end by itself with 0 once the channel is gone, which shows that its session
    // was closed properly and not cut off.
    const child_result left = watching.wait(60s);
    EXPECT_TRUE(left.exited && left.status == 0) << read_file(first.stderr_path);
    const std::string seen = read_file(first.stdout_path);
    EXPECT_TRUE(seen.ends_with("beertv-channel: the channel is closing; goodbye\r\n")) << seen.substr(seen.size() - 200);
}

TEST(channel_over_ssh, the_channel_will_not_start_with_a_host_key_others_can_read_or_none_named) {
    temp_directory directory("ssh-key-refused");
    ASSERT_TRUE(write_file(directory.file("host_key"), "whatever\n"));
    // Set explicitly, so the mode does not depend on the umask of whoever runs the tests; the
    // message expected below names 0644.
    chmod(directory.file("host_key").c_str(), 0644);
    struct refusal {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // The channel exits with 1 for a key file it will not use and with 2 for arguments that do not
    // fit together, whichever of the two ssh options is missing.
    const refusal cases[] = {
        {{"--ssh", "127.0.0.1:0", "--host-key", directory.file("host_key")},
         1,
         "beertv-channel: the ssh host key " + directory.file("host_key") +
             " is open to others (mode 0644); it must be private to its owner: chmod 600 " + directory.file("host_key")},
        {{"--ssh", "127.0.0.1:0"}, 2, "beertv-channel: --ssh needs --host-key FILE"},
        {{"--host-key", directory.file("host_key")}, 2, "beertv-channel: --host-key is for --ssh"},
    };
    for (const refusal& c : cases) {
        child_setup setup;
        setup.argv = {CHANNEL, "--listen", "127.0.0.1:0"};
        setup.argv.insert(setup.argv.end(), c.arguments.begin(), c.arguments.end());
        setup.stderr_path = directory.file("channel.err");
        const child_result result = run_to_end(setup, 60s);
        EXPECT_TRUE(result.exited && result.status == c.status) << c.message << ": status " << result.status;
        // The message has to be the first full line of the log; what follows it is left open.
        EXPECT_EQ(read_file(setup.stderr_path).rfind(c.message + "\n", 0), 0u) << read_file(setup.stderr_path);
    }
    // The refused file keeps its contents: the channel must not replace a key it will not use with
    // a new one.
    EXPECT_EQ(read_file(directory.file("host_key")), "whatever\n");
}

}  // namespace
