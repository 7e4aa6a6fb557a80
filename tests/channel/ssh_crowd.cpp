// A crowd of ssh viewers from one program: libssh's client side, in a few
// worker processes, each setting up its share of sessions (none
// authentication, a pty, a shell) and then reading them all at once for a
// bounded time. Loopback only; ends by itself.
//   ssh_crowd PORT COUNT SECONDS [--workers N] [--stalled N] [--size WxH]
//             [--marker TEXT] [--address A.B.C.D]
// Prints one line per worker and a total:
//   sessions S failed F bytes B markers M min_markers m setup_ms T missing X
// where markers counts TEXT in each session's output (a picture's mark),
// min_markers is the fewest any reading session saw, setup_ms the time the
// worker took to set all its sessions up, and missing the most marks any
// reading session lacked between its first and its last one, were they 2048
// sound frames apart as the song's pictures are.
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds one ssh session and what was read from it. open_viewer fills in the handles, run_worker
// polls and reads them, and count_marks updates the counters. A null session means the set-up
// failed or the session ended during reading; the counters outlive it, so a session that ended
// early still enters the totals. Freeing the session frees its channel too, so the channel pointer
// must not be used once session is null.
struct viewer {
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    bool stalled = false;
    long long bytes = 0;
    long long markers = 0;
    // Arrival times on the monotonic clock; -1 means no mark has been seen yet.
    long long first_mark_ms = -1, last_mark_ms = -1;
    std::string tail;  // the end of the last read, for a mark split between reads
};

// A worker sends this to the parent as raw bytes through a pipe, so it must stay plain numbers: a
// string or a pointer would mean nothing in the other process. min_markers is -1 until a reading
// session has been counted.
struct worker_totals {
    long long sessions = 0, failed = 0, bytes = 0, markers = 0, min_markers = -1, setup_ms = 0, missing = 0;
};

// About 21.53 pictures a second, one every 46.4 ms.
constexpr double PICTURES_PER_SECOND = 44100.0 / 2048.0;

long long now_ms() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Runs the whole handshake in blocking mode, one step after another. On failure it may leave
// v.session set, and the caller has to free it.
bool open_viewer(viewer& v, const char* address, int port, int columns, int rows) {
    v.session = ssh_new();
    if (v.session == nullptr) return false;
    const int quiet = SSH_LOG_NOLOG;
    const long timeout = 20;
    // Keeps ssh_connect from reading the user's ssh configuration, which could change the options
    // set here.
    const bool no_config = false;
    ssh_options_set(v.session, SSH_OPTIONS_PROCESS_CONFIG, &no_config);
    ssh_options_set(v.session, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    ssh_options_set(v.session, SSH_OPTIONS_HOST, address);
    ssh_options_set(v.session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(v.session, SSH_OPTIONS_USER, "crowd");
    ssh_options_set(v.session, SSH_OPTIONS_TIMEOUT, &timeout);
    const int no_delay = 1;
    ssh_options_set(v.session, SSH_OPTIONS_NODELAY, &no_delay);
    ssh_options_set(v.session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(v.session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    if (ssh_connect(v.session) != SSH_OK) return false;
    if (ssh_userauth_none(v.session, nullptr) != SSH_AUTH_SUCCESS) return false;
    v.channel = ssh_channel_new(v.session);
    if (v.channel == nullptr || ssh_channel_open_session(v.channel) != SSH_OK) return false;
    if (ssh_channel_request_pty_size(v.channel, "xterm", columns, rows) != SSH_OK) return false;
    if (ssh_channel_request_shell(v.channel) != SSH_OK) return false;
    // Only now, since the steps above rely on blocking calls; from here on one quiet session must
    // not hold up the others that the worker reads.
    ssh_set_blocking(v.session, 0);
    return true;
}

// Searches the kept tail and the new data together, so a mark cut in two by a read is still found.
// With the marker "ABCD", a read ending in "AB" leaves a tail that ends in "AB", and a next read
// starting with "CD" completes the mark. An empty marker counts bytes only.
void count_marks(viewer& v, const char* data, int length, const std::string& marker) {
    v.bytes += length;
    if (marker.empty()) return;
    std::string text = v.tail;
    text.append(data, size_t(length));
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + marker.size())) {
        ++v.markers;
        v.last_mark_ms = now_ms();
        if (v.first_mark_ms < 0) v.first_mark_ms = v.last_mark_ms;
    }
    // One character less than the marker: enough for any partial mark, too short to hold a whole
    // one, so the tail alone never yields a mark a second time.
    const size_t keep = std::min(text.size(), marker.size() - 1);
    v.tail = text.substr(text.size() - keep);
}

worker_totals run_worker(int count, int stalled, const char* address, int port, int seconds, int columns,
                         int rows, const std::string& marker) {
    worker_totals totals;
    std::vector<viewer> viewers(static_cast<size_t>(count));
    const long long setup_start = now_ms();
    for (int i = 0; i < count; ++i) {
        viewer& v = viewers[size_t(i)];
        // The first ones of the share stall: they are set up like the rest, but their output is
        // never read, and they stay open until the worker ends.
        v.stalled = i < stalled;
        if (!open_viewer(v, address, port, columns, rows)) {
            ++totals.failed;
            if (v.session) ssh_free(v.session);
            v.session = nullptr;
            v.channel = nullptr;
        }
    }
    totals.setup_ms = now_ms() - setup_start;
    // Taken after the set-up, so the reading lasts the full time however long the connections
    // took.
    const long long end = now_ms() + seconds * 1000LL;
    std::vector<pollfd> fds;
    std::vector<viewer*> polled;
    char buffer[16384];
    while (now_ms() < end) {
        fds.clear();
        polled.clear();
        for (viewer& v : viewers) {
            if (v.session == nullptr || v.stalled) continue;
            fds.push_back({ssh_get_fd(v.session), POLLIN, 0});
            // fds and polled grow in step, so index i names the same viewer in both. The pointers
            // hold because viewers is never resized.
            polled.push_back(&v);
        }
        // With nothing to read, the worker still waits out its time, which keeps stalled sessions
        // connected.
        if (fds.empty()) {
            usleep(100000);
            continue;
        }
        // The 100 ms limit lets the loop look at the end time even when no session sends anything.
        if (poll(fds.data(), fds.size(), 100) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            viewer& v = *polled[i];
            // Reads until the channel has nothing more: libssh may already have taken data off the
            // socket into its own buffer, and poll would not report that data.
            for (;;) {
                const int n = ssh_channel_read_nonblocking(v.channel, buffer, sizeof buffer, 0);
                if (n > 0) {
                    count_marks(v, buffer, n, marker);
                    continue;
                }
                if (n < 0 || ssh_channel_is_eof(v.channel)) {
                    ssh_free(v.session);
                    // Takes the viewer out of later polling and keeps the final loop from freeing
                    // the session twice.
                    v.session = nullptr;
                }
                break;
            }
        }
    }
    for (viewer& v : viewers) {
        if (v.stalled) continue;
        // Leaves out sessions that failed to open, which failed already counts, and those that
        // ended without sending a byte.
        if (v.session == nullptr && v.bytes == 0) continue;
        ++totals.sessions;
        totals.bytes += v.bytes;
        totals.markers += v.markers;
        if (totals.min_markers < 0 || v.markers < totals.min_markers) totals.min_markers = v.markers;
        if (v.markers > 0) {
            const double span = double(v.last_mark_ms - v.first_mark_ms) / 1000.0;
            // The marks a steady stream would show between the first and the last, both included.
            // For 10 s: 10 * 21.53 + 0.5 is cut to 215, plus 1 makes 216; a session with 210 marks
            // lacks 6. A surplus gives a negative difference, which the max with 0 drops.
            const long long expected = static_cast<long long>(span * PICTURES_PER_SECOND + 0.5) + 1;
            totals.missing = std::max(totals.missing, expected - v.markers);
        }
    }
    for (viewer& v : viewers) {
        if (v.session == nullptr) continue;
        ssh_disconnect(v.session);
        ssh_free(v.session);
    }
    return totals;
}

void print_totals(const char* label, const worker_totals& t) {
    std::printf("%s sessions %lld failed %lld bytes %lld markers %lld min_markers %lld setup_ms %lld missing %lld\n",
                label, t.sessions, t.failed, t.bytes, t.markers, t.min_markers < 0 ? 0 : t.min_markers, t.setup_ms,
                t.missing);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ssh_crowd PORT COUNT SECONDS [--workers N] [--stalled N] [--size WxH] "
                             "[--marker TEXT] [--address A]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = std::max(0, std::atoi(argv[2]));
    const int seconds = std::clamp(std::atoi(argv[3]), 1, 600);
    int workers = 1, stalled = 0, columns = 80, rows = 24;
    std::string marker;
    const char* address = "127.0.0.1";
    // Options come in pairs of name and value; an unknown name or a last name without a value is
    // passed over silently.
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--workers") workers = std::clamp(std::atoi(argv[i + 1]), 1, 64);
        else if (option == "--stalled") stalled = std::max(0, std::atoi(argv[i + 1]));
        else if (option == "--size") std::sscanf(argv[i + 1], "%dx%d", &columns, &rows);
        else if (option == "--marker") marker = argv[i + 1];
        else if (option == "--address") address = argv[i + 1];
    }
    // Loopback only: this is a load generator.
    if (std::strncmp(address, "127.", 4) != 0) {
        std::fprintf(stderr, "ssh_crowd: loopback addresses only\n");
        return 2;
    }
    ssh_init();
    std::vector<int> pipes;
    std::vector<pid_t> children;
    for (int w = 0; w < workers; ++w) {
        int ends[2];
        if (pipe(ends) != 0) return 1;
        // The remainder goes to the lowest-numbered workers: 10 sessions over 4 workers make 3, 3,
        // 2, 2. stalled_share is split the same way, so it stays within the share as long as
        // stalled is no more than count.
        const int share = count / workers + (w < count % workers ? 1 : 0);
        const int stalled_share = stalled / workers + (w < stalled % workers ? 1 : 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            const worker_totals t =
                run_worker(share, stalled_share, address, port, seconds, columns, rows, marker);
            [[maybe_unused]] ssize_t n = write(ends[1], &t, sizeof t);
            // Leaves without running the exit handlers or flushing the stdio buffers copied from
            // the parent.
            _exit(0);
        }
        // The parent must give up its write end, or the read below would wait forever for a worker
        // that died without writing.
        close(ends[1]);
        pipes.push_back(ends[0]);
        children.push_back(pid);
    }
    worker_totals all;
    for (size_t w = 0; w < pipes.size(); ++w) {
        worker_totals t;
        // Blocks until that worker is done. Taking the workers in order costs nothing, as they all
        // run at once, and keeps the printed lines in order.
        const bool got = read(pipes[w], &t, sizeof t) == static_cast<ssize_t>(sizeof t);
        waitpid(children[w], nullptr, 0);
        if (!got) {
            std::fprintf(stderr, "ssh_crowd: worker %zu failed\n", w);
            return 1;
        }
        print_totals(("worker " + std::to_string(w)).c_str(), t);
        all.sessions += t.sessions;
        all.failed += t.failed;
        all.bytes += t.bytes;
        all.markers += t.markers;
        // A worker without reading sessions still carries -1, which would otherwise pass for the
        // smallest count.
        if (t.sessions > 0 && (all.min_markers < 0 || t.min_markers < all.min_markers)) all.min_markers = t.min_markers;
        // The workers set up side by side, so the slowest one gives the time for the whole crowd.
        all.setup_ms = std::max(all.setup_ms, t.setup_ms);
        all.missing = std::max(all.missing, t.missing);
    }
    print_totals("total", all);
    return 0;
}
