/*
 * Restarts the channel without dropping its telnet connections and those HTTP streams that can be
 * carried. The old program forks and runs the new one with one end of a socket pair, waits for its
 * ready message, then sends listeners, connections and streams as messages with a descriptor
 * attached, closed by an end message. The new program adopts them and answers taken; until then
 * the old one forgets nothing, and a failure leads to give_up. The old side needs
 * keep_program_for_handover and open_handover before begin_handover; the new side calls
 * started_to_take_over, receive_handover and finish_handover in that order.
 */
#include "channel/program_handover.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "channel/connection_listener.h"
#include "channel/event_loop.h"
#include "channel/event_loops.h"
#include "channel/http_server.h"
#include "channel/service_notify.h"
#include "channel/telnet_transport.h"
#include "channel/viewer_pool.h"

namespace {

// The numbers travel between two builds of the program, so reordering them needs a new
// HANDOVER_VERSION: the size check would not notice.
enum class message_kind : uint8_t {
    ready,
    telnet_listener,
    ssh_listener,
    http_listener,
    telnet_connection,
    http_stream,
    end,
    taken
};

// One message a datagram; both programs must lay it out alike, which the
// version and the size check (an upgraded program with another layout is
// refused, and the old one airs on).
constexpr uint32_t HANDOVER_VERSION = 2;
// Sent as raw bytes, so its contents must make sense in another process. Both carried parts travel
// with every message; kind tells which one, if any, is filled in.
struct handover_message {
    uint32_t version = HANDOVER_VERSION;
    uint32_t size = sizeof(handover_message);
    message_kind kind = message_kind::ready;
    int32_t pid = 0;  // ready: the new program's
    carried_telnet telnet;
    carried_http_stream http;
};

std::string program_path;
std::vector<std::string> program_arguments;

// The old program's side.
pid_t next_pid = -1;
// Open from begin_handover until the handover succeeds or is given up, and -1 otherwise, which
// also switches off the ready timeout.
int next_fd = -1;
int64_t next_ready_by_ms = 0;
int next_handler = -1;
bool done = false;
int64_t leave_by_ms = 0;
// Kept until the new program is ready. Passing a descriptor duplicates it, so these stay open here
// and the old program can go on accepting after a failure.
channel_listeners handed_listeners;

// The new program's side.
int previous_fd = -1;
int previous_pid = 0;
// Filled by receive_handover, shared out among the event loops by index, and emptied by
// finish_handover.
std::vector<std::pair<int, carried_telnet>> adopted;
std::vector<std::pair<int, carried_http_stream>> adopted_streams;

bool send_message(int fd, const handover_message& message, int passed_fd) {
    iovec part{const_cast<handover_message*>(&message), sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (passed_fd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passed_fd, sizeof(int));
    }
    for (;;) {
        // With MSG_NOSIGNAL a vanished peer gives an error here instead of a SIGPIPE that would
        // end this program.
        const ssize_t n = sendmsg(fd, &header, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        return n == ssize_t(sizeof message);
    }
}

// The next message and the descriptor it carries (or -1); 0 at the end of
// the other side, -1 on an error or a message of another layout.
int receive_message(int fd, handover_message& message, int& passed_fd, int flags) {
    passed_fd = -1;
    iovec part{&message, sizeof message};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n = 0;
    // Close-on-exec is set as the descriptor arrives, leaving no moment in which another thread's
    // fork and exec could leak it.
    do n = recvmsg(fd, &header, MSG_CMSG_CLOEXEC | flags);
    while (n < 0 && errno == EINTR);
    // The descriptor is picked up before the message is judged, so that a refused message can have
    // its descriptor closed.
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed_fd, CMSG_DATA(c), sizeof(int));
    if (n == 0) return 0;
    // A shorter message shows in n. A longer one is cut to this size, so n matches and its own
    // size field gives it away.
    if (n != ssize_t(sizeof message) || message.version != HANDOVER_VERSION || message.size != sizeof message) {
        if (passed_fd >= 0) close(passed_fd);
        passed_fd = -1;
        return -1;
    }
    return 1;
}

void set_step_timeouts(int fd) {
    // The timeouts work on a blocking socket only. When one expires, the call fails with EAGAIN,
    // which the callers treat as a failed handover.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Whole seconds: HANDOVER_STEP_MS must be at least 1000, since a zero timeout means waiting
    // forever.
    timeval step{HANDOVER_STEP_MS / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &step, sizeof step);
}

// How the new program ended, if it has.
std::string how_it_ended(pid_t pid) {
    int status = 0;
    pid_t reaped = 0;
    // Up to 50 tries 10 ms apart give the new program half a second to end by itself; after that
    // it is killed. Either way it is reaped and leaves no zombie.
    for (int i = 0; i < 50 && (reaped = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(10'000);
    if (reaped == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "was stopped";
    }
    if (reaped < 0) return "is gone";
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
}

void give_up(const std::string& reason) {
    // Closed before waiting for the process, so a new program blocked on a message sees the end of
    // this side and can leave by itself.
    if (next_fd >= 0) {
        unwatch(next_fd);
        close(next_fd);
    }
    next_fd = -1;
    std::string ended = how_it_ended(next_pid);
    // Lets begin_handover start another attempt.
    next_pid = -1;
    hold_accepting(false);
    std::fprintf(stderr, "beertv-channel: the new program %s (%s); this one stays on the air\n", reason.c_str(),
                 ended.c_str());
}

bool give_listeners(const std::vector<int>& fds, message_kind kind) {
    handover_message message;
    message.kind = kind;
    for (int fd : fds)
        if (!send_message(next_fd, message, fd)) return false;
    return true;
}

bool give_telnet(int fd, const carried_telnet& carried) {
    handover_message message;
    message.kind = message_kind::telnet_connection;
    message.telnet = carried;
    return send_message(next_fd, message, fd);
}

// Each other event loop gives its own connections, one loop after the
// other, and then holds until the new program has said it took them all.
bool carried_on_every_loop = true;
void carry_this_loops_connections() {
    // Only false is written here, so a later loop's success cannot hide an earlier loop's failure.
    if (!carry_telnet_connections(give_telnet)) carried_on_every_loop = false;
}

void give_up_held(const std::string& reason) {
    // The other loops go first, because give_up may spend half a second waiting for the new
    // program to end.
    release_other_loops();
    give_up(reason);
}

bool give_http(int fd, const carried_http_stream& carried) {
    handover_message message;
    message.kind = message_kind::http_stream;
    message.http = carried;
    return send_message(next_fd, message, fd);
}

// The new program is ready: everything goes to it, at once.
void hand_over() {
    set_step_timeouts(next_fd);
    // A connection accepted after its loop had given its own would be missed, so accepting stops
    // before anything is sent.
    hold_accepting(true);
    handover_message end;
    end.kind = message_kind::end;
    // Stops at the first failure. The other loops are not held yet, so plain give_up is enough
    // here, while later failures need give_up_held.
    if (!give_listeners(handed_listeners.telnet, message_kind::telnet_listener) ||
        !give_listeners(handed_listeners.ssh, message_kind::ssh_listener) ||
        !give_listeners(handed_listeners.http, message_kind::http_listener) ||
        !carry_telnet_connections(give_telnet) || !carry_http_streams(give_http))
        return give_up(std::string("did not take the connections: ") + std::strerror(errno));
    carried_on_every_loop = true;
    hold_other_loops(carry_this_loops_connections);
    // The end message goes out after the last loop has given its connections, because the new
    // program stops reading at it.
    if (!carried_on_every_loop || !send_message(next_fd, end, -1))
        return give_up_held(std::string("did not take the connections: ") + std::strerror(errno));
    handover_message answer;
    int ignored = -1;
    // The turning point: before this answer the old program can still resume, after it the
    // connections belong to the new one.
    if (receive_message(next_fd, answer, ignored, 0) != 1 || answer.kind != message_kind::taken)
        return give_up_held("did not say it took the connections");
    // Forgotten rather than ended, since both programs share the same connections and the viewers
    // must notice nothing.
    forget_telnet_connections();
    forget_http_streams();
    stop_other_loops(forget_telnet_connections);
    // Tells systemd which process is now the main one; it must know before this process exits, or
    // it would take the service for ended.
    notify_service(("MAINPID=" + std::to_string(next_pid)).c_str());
    std::fprintf(stderr, "beertv-channel: handed over to the new program (pid %d); leaving\n", int(next_pid));
    end_all_viewers(RESTARTING_LINE);  // those left are over ssh
    unwatch(next_fd);
    close(next_fd);
    next_fd = -1;
    done = true;
    leave_by_ms = monotonic_ms() + HANDOVER_LEAVING_MS;
}

void on_next_program(uint64_t, uint32_t) {
    handover_message message;
    int passed = -1;
    const int got = receive_message(next_fd, message, passed, MSG_DONTWAIT);
    // No descriptor is expected with a ready message, so one that came along is closed rather than
    // leaked.
    if (passed >= 0) close(passed);
    // A wakeup without a message is no failure; the handler just waits for the next one.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (got == 0) return give_up("ended before it was ready");
    if (got < 0 || message.kind != message_kind::ready) return give_up("speaks another handover");
    hand_over();
}

// Handed over: the HTTP requests begun here are answered here first.
void handover_housekeeping(int64_t now_ms) {
    if (next_fd >= 0 && now_ms >= next_ready_by_ms) give_up("was not ready in time");
    // At the latest, the old program leaves HANDOVER_LEAVING_MS after the handover, even with HTTP
    // connections still open.
    if (done && (current_http_counts().connections == 0 || now_ms >= leave_by_ms)) stop_event_loop();
}

}  // namespace

void keep_program_for_handover(char** argv) {
    char path[4096] = {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    program_path = n > 0 ? std::string(path, size_t(n)) : std::string(argv[0]);
    // A file replaced while running is still named here with this mark.
    constexpr std::string_view DELETED = " (deleted)";
    // Without the mark the path names whatever file lies there now, so a restart after an upgrade
    // runs the new file.
    if (program_path.ends_with(DELETED)) program_path.resize(program_path.size() - DELETED.size());
    program_arguments.clear();
    for (char** a = argv; *a != nullptr; ++a) program_arguments.emplace_back(*a);
}

void begin_handover(const channel_listeners& listeners) {
    // After a successful handover next_pid stays set, so a second one is refused as well.
    if (next_pid > 0) {
        std::fprintf(stderr, "beertv-channel: a new program is already taking over (pid %d)\n", int(next_pid));
        return;
    }
    int ends[2];
    // SOCK_SEQPACKET keeps message boundaries and still reports when the other side closes; the
    // protocol relies on both.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        std::fprintf(stderr, "beertv-channel: cannot restart: socketpair: %s\n", std::strerror(errno));
        return;
    }
    std::vector<char*> argv;
    // These point into program_arguments, which must not change before the fork.
    for (std::string& a : program_arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Everything the child needs is made before fork: other threads (the
    // second sender, the sound's coder) may hold locks the child would wait on.
    std::string variable = std::string(HANDOVER_FD_VARIABLE) + "=" + std::to_string(ends[1]);
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with(std::string(HANDOVER_FD_VARIABLE) + "=")) environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    const std::string cannot_start = "beertv-channel: cannot start " + program_path + "\n";
    const pid_t pid = fork();
    if (pid == 0) {
        // The signal mask survives execve, so signals blocked in this thread would otherwise stay
        // blocked in the new program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Both ends were made close-on-exec; clearing that on this one lets the new program
        // inherit its own end and not the old program's.
        fcntl(ends[1], F_SETFD, 0);
        execve(program_path.c_str(), argv.data(), environment.data());
        // A bare write and _exit take no stdio locks, flush no buffers copied from the parent and
        // run no exit handlers.
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, cannot_start.data(), cannot_start.size());
        _exit(127);
    }
    // While this copy stayed open, the death of the new program would not show as an end of file
    // on next_fd.
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        std::fprintf(stderr, "beertv-channel: cannot restart: fork: %s\n", std::strerror(errno));
        return;
    }
    next_pid = pid;
    next_fd = ends[0];
    fcntl(next_fd, F_SETFL, fcntl(next_fd, F_GETFL) | O_NONBLOCK);
    next_ready_by_ms = monotonic_ms() + HANDOVER_START_MS;
    handed_listeners = listeners;
    if (!watch(next_fd, EPOLLIN, next_handler, 0)) return give_up("could not be watched");
    std::fprintf(stderr, "beertv-channel: starting %s anew (pid %d) to take over\n", program_path.c_str(), int(pid));
}

bool handed_over() { return done; }

bool open_handover() {
    // Must run before begin_handover, which watches the socket with this handler.
    next_handler = add_ready_handler(on_next_program);
    return next_handler >= 0 && add_housekeeping(handover_housekeeping);
}

bool started_to_take_over() {
    const char* value = std::getenv(HANDOVER_FD_VARIABLE);
    if (value == nullptr) return false;
    previous_fd = std::atoi(value);
    // The descriptor number means something to this process only, so its children must not inherit
    // the variable.
    unsetenv(HANDOVER_FD_VARIABLE);
    fcntl(previous_fd, F_SETFD, FD_CLOEXEC);
    // The old program forked this one directly, so it is the parent.
    previous_pid = int(getppid());
    // 0 to 2 are the standard streams, and atoi gives 0 for text that is no number; both count as
    // an ordinary start.
    return previous_fd > 2;
}

int handed_over_from_pid() { return previous_pid; }

bool receive_handover(channel_listeners& listeners, std::string& error) {
    set_step_timeouts(previous_fd);
    handover_message message;
    // This message makes the old program begin sending, so whatever could stop this program from
    // taking over should come before it.
    message.kind = message_kind::ready;
    message.pid = int32_t(getpid());
    if (!send_message(previous_fd, message, -1)) {
        error = std::string("cannot tell the old program: ") + std::strerror(errno);
        return false;
    }
    for (;;) {
        int fd = -1;
        const int got = receive_message(previous_fd, message, fd, 0);
        if (got <= 0) {
            error = got == 0 ? "the old program went away" : "the old program speaks another handover";
            return false;
        }
        switch (message.kind) {
            case message_kind::telnet_listener: listeners.telnet.push_back(fd); break;
            case message_kind::ssh_listener: listeners.ssh.push_back(fd); break;
            case message_kind::http_listener: listeners.http.push_back(fd); break;
            case message_kind::telnet_connection: adopted.emplace_back(fd, message.telnet); break;
            case message_kind::http_stream: adopted_streams.emplace_back(fd, message.http); break;
            // Everything is collected but nothing adopted yet; that waits for finish_handover.
            case message_kind::end: return true;
            default:
                if (fd >= 0) close(fd);
                break;
        }
    }
}

// The connections taken go round the event loops, as new ones do.
void adopt_this_loops_share() {
    // Starts at this loop's number and steps by the number of loops: with 3 loops and 8
    // connections, loop 1 takes 1, 4 and 7. No two loops take the same entry.
    for (size_t i = size_t(this_event_loop()); i < adopted.size(); i += size_t(event_loop_count()))
        adopt_telnet_connection(adopted[i].first, adopted[i].second);
}

bool finish_handover(std::string& error) {
    adopt_this_loops_share();
    run_on_other_loops(adopt_this_loops_share);
    // Swapping with an empty vector also frees the memory, which clear would not. The other loops
    // must have taken their shares by now.
    std::vector<std::pair<int, carried_telnet>>().swap(adopted);
    for (auto& [fd, carried] : adopted_streams) adopt_http_stream(fd, carried);
    std::vector<std::pair<int, carried_http_stream>>().swap(adopted_streams);
    handover_message taken;
    taken.kind = message_kind::taken;
    // Sent after the adopting, because the old program forgets its connections on this word.
    const bool told = send_message(previous_fd, taken, -1);
    if (!told) error = std::string("cannot tell the old program: ") + std::strerror(errno);
    close(previous_fd);
    previous_fd = -1;
    return told;
}
