/*
 * Runs a channel as a child process and watches it from outside: ports and the status line are
 * found by polling the log that its standard error goes to. Socket clients connect to those ports,
 * and raw_viewer sorts each byte it receives into telnet commands or terminal output. To judge
 * what a viewer saw, air_screens_between replays this process's own recorded timeline over the
 * same stretch of the air. Wall-clock readings place the air against an epoch, while waits for
 * socket data are measured on the steady clock, so a clock adjustment cannot stretch them.
 */
#include "channel_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "channel/air.h"
#include "schedule/air_schedule.h"
#include "support/files.h"
#include "support/wait_until.h"

namespace {
// Written once, by the first recorded_timeline() call; it is 0 until then, so readers must make
// that call first.
double seconds_to_record = 0;
}

const timeline& recorded_timeline() {
    // The static initializer runs the recording once, on first use. The object is never deleted,
    // so references to it stay good until the process ends, even while other statics are being
    // destroyed.
    static timeline* aired = [] {
        auto* t = new timeline;
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool recorded = record_timeline(*t, error);
        seconds_to_record = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!recorded) {
            std::fprintf(stderr, "recording the timeline: %s\n", error.c_str());
            std::abort();
        }
        return t;
    }();
    return *aired;
}

timespec realtime_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

int64_t epoch_for_position(double seconds_in) {
    // The channel records the show before it is on the air, as this process did.
    recorded_timeline();
    // For example, with the clock at 1000, a recording that took 12.3 s and 200 s asked for, this
    // gives 1012 - 200 = 812: a channel on the air at about 1012 is then 200 s in. Adding 0.5
    // before the cast rounds to the nearest second.
    return int64_t(realtime_now().tv_sec + seconds_to_record + 0.5) - int64_t(seconds_in);
}

channel_instance::channel_instance(const std::string& directory, const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment) {
    // Numbers the logs, so several channels started in one directory by the same test program
    // don't share a file.
    static int instances = 0;
    log_path_ = directory + "/channel-" + std::to_string(++instances) + ".log";
    child_setup setup;
    setup.argv = {BEERTV_CHANNEL_BINARY, "--listen", "127.0.0.1:0"};
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.stderr_path = log_path_;
    setup.environment = environment;
    process_ = std::make_unique<child_process>(setup);
    constexpr std::string_view ON_AIR = "on the air at 127.0.0.1:";
    wait_until(
        [&] {
            const std::string text = read_file(log_path_);
            const size_t at = text.find(ON_AIR);
            if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + ON_AIR.size());
            // An early exit of the child also ends the wait. port_ then stays 0 and on_air() is
            // false, so a channel that fails to start is noticed without sitting out the 60 s.
            return port_ > 0 || !process_->running();
        },
        60s, 20ms);
}

std::string channel_instance::log() const { return read_file(log_path_); }

int channel_instance::http_port() {
    constexpr std::string_view OVER_HTTP = "over http at 127.0.0.1:";
    wait_until(
        [&] {
            const std::string text = read_file(log_path_);
            const size_t at = text.find(OVER_HTTP);
            if (at != std::string::npos) http_port_ = std::atoi(text.c_str() + at + OVER_HTTP.size());
            return http_port_ > 0 || !process_->running();
        },
        10s, 20ms);
    return http_port_;
}

int channel_instance::ssh_port() {
    constexpr std::string_view OVER_SSH = "on the air over ssh at 127.0.0.1:";
    int port = 0;
    // As with the HTTP port, the wait gives up once the process has ended, and the port is then
    // still 0.
    wait_until(
        [&] {
            const std::string text = read_file(log_path_);
            const size_t at = text.find(OVER_SSH);
            if (at != std::string::npos) port = std::atoi(text.c_str() + at + OVER_SSH.size());
            return port > 0 || !process_->running();
        },
        10s, 20ms);
    return port;
}

std::string channel_instance::status_line() {
    // The log's length before the signal is where the search starts, so the answer to an earlier
    // SIGUSR1 is not taken for this one.
    const size_t before = log().size();
    process_->send(SIGUSR1);
    std::string line;
    wait_until(
        [&] {
            const std::string text = log();
            const size_t at = text.find(" viewers; ", before);
            if (at == std::string::npos) return false;
            // Widens the match to its whole line. If no newline comes before it, rfind gives npos,
            // and npos + 1 wraps to 0, the start of the log.
            line = text.substr(text.rfind('\n', at) + 1);
            line = line.substr(0, line.find('\n'));
            return true;
        },
        10s);
    return line;
}

int connect_loopback(int port, int receive_buffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Must come before connect: TCP settles its window scaling in the handshake, so a small buffer
    // set later would not limit the connection in the same way.
    if (fd >= 0 && receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

std::string http_exchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
    const int fd = connect_loopback(port);
    if (fd < 0) return {};
    while (!request.empty()) {
        const ssize_t n = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // A failed send still goes on to the reading below, since the far end may have answered
        // before it closed.
        if (n <= 0) break;
        request.remove_prefix(size_t(n));
    }
    std::string reply;
    // One deadline for the whole reply, not for each recv. When it passes, whatever has arrived is
    // returned, so a reply may be partial.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        char chunk[65536];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, size_t(n));
    }
    close(fd);
    return reply;
}

raw_viewer::raw_viewer(int port, int receive_buffer, const char* source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    // The source port is left at 0 for the kernel to choose; only the address the channel sees is
    // fixed.
    if (fd >= 0 && source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        fd_ = fd;
    else if (fd >= 0)
        close(fd);
}

raw_viewer::~raw_viewer() {
    if (fd_ >= 0) close(fd_);
}

bool raw_viewer::send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// command_state_ outlives the call, so a command split between two reads is still recognised.
// received_ counts command bytes too, unlike shown_.
void raw_viewer::take(const char* bytes, size_t length) {
    received_ += length;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (command_state_ == 0 && c == 255) {
            command_state_ = 1;
        } else if (command_state_ == 1) {
            commands_ += char(255);
            commands_ += char(c);
            // Codes 251 to 254 (WILL, WONT, DO, DONT) carry an option byte: 255 251 1 puts three
            // bytes in commands_, while 255 241 puts two and returns to data.
            command_state_ = c >= 251 ? 2 : 0;
        } else if (command_state_ == 2) {
            commands_ += char(c);
            command_state_ = 0;
        } else {
            shown_ += char(c);
            feed_terminal(screen_, std::string_view(bytes + i, 1));
        }
    }
}

namespace {
// False means no data this time, and only closed tells an ended connection from a quiet one.
// Callers therefore loop on closed and their own deadline, not on the result alone.
bool read_some(int fd, int timeout_ms, std::string& chunk, bool& closed) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    // MSG_DONTWAIT keeps recv from blocking past the caller's deadline if the data poll announced
    // is not there after all; the resulting EAGAIN is not a close.
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        closed = true;
        return false;
    }
    if (n > 0) chunk.assign(buffer, size_t(n));
    return n > 0;
}
}  // namespace

void raw_viewer::read_available() {
    std::string chunk;
    while (!closed_ && read_some(fd_, 0, chunk, closed_)) take(chunk.data(), chunk.size());
}

void raw_viewer::read_for(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    std::string chunk;
    while (!closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (read_some(fd_, int(left.count()), chunk, closed_)) take(chunk.data(), chunk.size());
    }
}

bool raw_viewer::read_until_text(std::string_view text, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string chunk;
    // Searches everything shown since the connection began, so text that came in an earlier read
    // succeeds at once, without reading more.
    while (!closed_ && shown_.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (read_some(fd_, int(left.count()), chunk, closed_)) take(chunk.data(), chunk.size());
    }
    return shown_.find(text) != std::string::npos;
}

bool raw_viewer::read_until_closed(std::chrono::milliseconds timeout) {
    // read_for returns as soon as the connection closes, so the full timeout is spent only when it
    // stays open.
    read_for(timeout);
    return closed_;
}

std::vector<std::string> air_screens_between(int64_t epoch, const timespec& from, const timespec& to) {
    const timeline& aired = recorded_timeline();
    const uint64_t period = air_period_frames(aired.show_frames);
    const air_moment start = air_moment_at(from.tv_sec, from.tv_nsec, epoch, period);
    const air_moment end = air_moment_at(to.tv_sec, to.tv_nsec, epoch, period);
    std::vector<std::string> screens;
    terminal_screen screen = blank_terminal_screen();
    size_t event = 0;
    auto feed_through = [&](uint64_t position) {
        // Takes every event up to and including the position, and event only moves forward, so the
        // terminal builds on what was fed before.
        while (event < aired.events.size() && aired.events[event].frame <= position) {
            const uint32_t begin = aired.start_of(event);
            feed_terminal(screen, std::string_view(aired.stream).substr(begin, aired.events[event].end - begin));
            ++event;
        }
    };
    // The picture already standing at the first reading counts as shown. Two equal readings
    // therefore give exactly one screen.
    feed_through(start.position);
    screens.push_back(screen_text(screen));
    if (end.airing != start.airing) {  // the air went round: the rest of this airing, then the next from its start
        while (event < aired.events.size()) {
            feed_through(aired.events[event].frame);
            screens.push_back(screen_text(screen));
        }
        screen = blank_terminal_screen();
        event = 0;
        feed_through(0);
        screens.push_back(screen_text(screen));
    }
    while (event < aired.events.size() && aired.events[event].frame <= end.position) {
        // Feeds all events of one frame before the screen is taken. Events at frames 100, 100 and
        // 250 give two screens, not three, and no half-drawn picture is listed.
        feed_through(aired.events[event].frame);
        screens.push_back(screen_text(screen));
    }
    return screens;
}

bool is_one_of(const std::string& text, const std::vector<std::string>& screens) {
    return std::find(screens.begin(), screens.end(), text) != screens.end();
}

std::string naws(int columns, int rows) {
    std::string s = "\xff\xfa\x1f";
    // Each size goes out as two bytes, high byte first, so both must fit in 16 bits: 80 by 24
    // becomes 0 80 0 24.
    for (int v : {columns >> 8, columns & 0xff, rows >> 8, rows & 0xff}) {
        s += char(v);
        // A data byte of 255 is doubled, or telnet would read it as the start of a command: 255
        // columns are sent as 0 255 255.
        if (v == 255) s += char(255);
    }
    return s + "\xff\xf0";
}
