// A load generator for beertv-channel, on loopback only and bounded in
// viewers and time: it starts the channel itself, connects viewers from a
// few threads, and measures from the viewers' side what reached them.
//   channel_load CHANNEL --viewers N [--stalled-percent P] [--seconds S] [--join-burst N]
//                [--threads N] [--channel-cpus LIST]
// --threads is passed on to the channel; --channel-cpus (as taskset's, say
// 0-3,8) pins the channel to those cores, the generator staying where it was
// started (run it under taskset too, on other cores).
// Reading viewers: every song picture is recognised by its bytes (the
// channel's own timeline, recorded here too), so a missed picture and the
// lag of each picture behind the air are known. Stalled viewers connect and
// never read. A join burst connects N more viewers evenly within one second
// and times each from its connect to the end of its first whole redraw.
// The channel's CPU time and memory come from /proc.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "channel/air.h"
#include "channel/timeline.h"
#include "common/time_grid.h"
#include "schedule/air_schedule.h"

namespace {

// Records the channel's timeline in this process, starts the channel as a child with its stderr on
// a pipe, and reads the port from that log. Several threads then hold the viewers' sockets and
// pass what arrives to take_bytes, which recognises pictures by hash, or by plain comparison once
// a viewer is in step. The timeline and the hash index are shared without a lock, so they must not
// change after the threads start. main waits for the crowd, measures, joins the threads, ends the
// channel and only then adds up the results.
constexpr char PAINT_START[] = "\x1b[u\x1b[4C\x1b[2B";
constexpr size_t PAINT_START_LENGTH = sizeof PAINT_START - 1;
// Moves the cursor back 49 columns, the width inside the television's glass. It closes each
// painted row, so counting it counts rows.
constexpr char ROW_END[] = "\x1b[49D";
constexpr size_t ROW_END_LENGTH = sizeof ROW_END - 1;
// take_bytes ends a picture at this many ROW_ENDs. If an aired picture had another number, the two
// sides would hash different bytes and nothing would be recognised.
constexpr int PICTURE_ROWS_PAINTED = 14;
constexpr int THREADS = 6;
constexpr int MAX_LOAD_SECONDS = 120;  // the generator stops by itself whatever it is told
constexpr uint32_t MAX_LOAD_VIEWERS = 20000;

using clock_type = std::chrono::steady_clock;

timeline aired;
uint64_t period = 1;
int64_t epoch = 0;
// A multimap, because the same picture can be aired at several events; the value is the event's
// index.
std::unordered_multimap<uint64_t, uint32_t> picture_by_hash;  // hash of a picture's bytes after PAINT_START

// The multiplication wraps at 64 bits. index_pictures and take_bytes must start from the same
// value and fold the same bytes in the same order to arrive at the same key.
uint64_t fnv(uint64_t hash, unsigned char byte) { return (hash ^ byte) * 1099511628211ull; }
constexpr uint64_t FNV_START = 1469598103934665603ull;

// Reads the wall clock, since the epoch is in Unix seconds and the channel gets the same epoch on
// its command line. Durations use clock_type instead, which does not jump.
air_moment air_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return air_moment_at(now.tv_sec, now.tv_nsec, epoch, period);
}

void index_pictures() {
    for (size_t e = aired.song_first_event; e < aired.events.size(); ++e) {
        const uint32_t start = aired.start_of(e);
        std::string_view bytes(aired.stream.data() + start, aired.events[e].end - start);
        // Only whole pictures are indexed. They must close with ROW_END, because that is where a
        // viewer stops hashing.
        if (!bytes.starts_with(PAINT_START) || !bytes.ends_with(ROW_END)) continue;
        uint64_t hash = FNV_START;
        for (unsigned char c : bytes.substr(PAINT_START_LENGTH)) hash = fnv(hash, c);
        picture_by_hash.emplace(hash, uint32_t(e));
    }
}

// Holds what must outlast a single recv, since a read can end in the middle of a picture or an
// escape sequence. Only the thread that owns the viewer touches it.
struct viewer_state {
    int fd = -1;
    bool stalled = false;
    bool joining = false;  // part of the join burst
    clock_type::time_point connected_at;
    bool redraw_seen = false;
    int redraw_match = 0;  // of "\x1b[s", then waiting for the cursor's H
    bool redraw_waiting_h = false;
    // Picture recognition.
    size_t start_match = 0;
    bool in_picture = false;
    size_t row_end_match = 0;
    int rows_seen = 0;
    uint64_t hash = FNV_START;
    // Index of the last recognised event, or -1 before the first.
    int64_t last_event = -1;
    // Once a picture is known, the next event's bytes are known too: compared
    // in bulk until they differ (a skip), then pictures are recognised again.
    bool synced = false;
    // Offset in aired.stream of the next byte expected; it has a meaning only while synced is
    // true.
    uint32_t stream_at = 0;
};

// Each thread writes to its own copy without a lock, and main reads them after the join.
struct thread_results {
    std::vector<double> lag_pictures;
    std::vector<double> join_ms;
    uint64_t pictures = 0, missed = 0, unknown = 0, bytes = 0;
    uint32_t viewers_missing = 0;
    uint32_t reading = 0;
};

// While this is false the viewers are still parsed, so they are in step when measuring begins, but
// pictures and bytes are not counted. Join times are kept regardless, as the burst comes before
// the measurement.
std::atomic<bool> measuring{false};
std::atomic<uint32_t> steady_joined{0};  // reading viewers of the steady crowd that have their television
std::atomic<bool> stopping{false};

// Also false for an index past the end, so callers may ask about the event after the last one.
bool is_picture(size_t event) {
    if (event < aired.song_first_event || event >= aired.events.size()) return false;
    const uint32_t start = aired.start_of(event);
    return std::string_view(aired.stream.data() + start, aired.events[event].end - start).starts_with(PAINT_START);
}

// True when the picture was recognised: the viewer is in step with the stream again.
bool picture_done(viewer_state& v, thread_results& r) {
    const air_moment now = air_now();
    auto [first, last] = picture_by_hash.equal_range(v.hash);
    // An unknown hash leaves last_event as it was, so a later recognised picture counts this one
    // among the missed.
    if (first == last) {
        if (measuring) ++r.unknown;
        return false;
    }
    // Identical pictures: the one after the last, else the one nearest the air.
    int64_t chosen = -1;
    // With last_event 40 and the same picture at events 41 and 90, the distances are 0 and 49 and
    // 41 is chosen. On a tie the first one found stays.
    int64_t best = INT64_MAX;
    for (auto it = first; it != last; ++it) {
        const int64_t e = it->second;
        const int64_t distance =
            v.last_event >= 0 ? std::llabs(e - (v.last_event + 1)) : std::llabs(int64_t(aired.events[size_t(e)].frame) - int64_t(now.position));
        if (distance < best) best = distance, chosen = e;
    }
    if (measuring) {
        ++r.pictures;
        // A jump from event 40 to 44 counts 3 missed pictures. A first picture, or a match at or
        // before last_event, counts none.
        if (v.last_event >= 0 && chosen > v.last_event + 1) {
            r.missed += uint64_t(chosen - v.last_event - 1);
        }
        // Position and frame are on the same time scale, so dividing by the interval gives the lag
        // in pictures, with fractions.
        const double lag = (double(now.position) - double(aired.events[size_t(chosen)].frame)) / PICTURE_INTERVAL;
        r.lag_pictures.push_back(lag);
    }
    v.last_event = chosen;
    // Bulk comparison goes on only if the next event is a picture too; its bytes begin where this
    // event ends.
    v.synced = is_picture(size_t(chosen) + 1);
    v.stream_at = aired.events[size_t(chosen)].end;
    return v.synced;
}

void take_bytes(viewer_state& v, const unsigned char* bytes, size_t n, thread_results& r);

// The rest of a read, once in step again; its bytes are counted already.
void take_bytes_synced_rest(viewer_state& v, const unsigned char* bytes, size_t n, thread_results& r) {
    const bool was = measuring;
    // take_bytes adds n again on entry, so it is taken off first. If a picture ends 300 bytes into
    // a read of 1000, 700 are subtracted and added back, and the total stays 1000.
    if (was) r.bytes -= n;
    take_bytes(v, bytes, n, r);
}

void take_bytes(viewer_state& v, const unsigned char* bytes, size_t n, thread_results& r) {
    if (measuring) r.bytes += n;
    size_t i = 0;
    while (v.synced && i < n) {
        const size_t event = size_t(v.last_event + 1);
        // Compares up to the end of the read or of the event, whichever comes first, so each event
        // is booked at its own end.
        const size_t k = std::min<size_t>(n - i, aired.events[event].end - v.stream_at);
        // A difference means that the channel skipped ahead. i has not moved, so the loop below
        // searches this whole stretch again for a PAINT_START.
        if (std::memcmp(bytes + i, aired.stream.data() + v.stream_at, k) != 0) {
            v.synced = false;
            v.start_match = 0;
            v.in_picture = false;
            break;
        }
        i += k;
        v.stream_at += uint32_t(k);
        if (v.stream_at == aired.events[event].end) {
            const air_moment now = air_now();
            if (measuring) {
                // Nothing can be missed here, because the event directly follows the last one.
                ++r.pictures;
                r.lag_pictures.push_back((double(now.position) - double(aired.events[event].frame)) / PICTURE_INTERVAL);
            }
            v.last_event = int64_t(event);
            if (!is_picture(event + 1)) v.synced = false;
        }
    }
    for (; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (!v.redraw_seen) {
            // The first H after the saved cursor counts as the end of the redraw. Burst viewers
            // then record their join time, and the others raise the count that main waits for.
            if (v.redraw_waiting_h) {
                if (c == 'H') {
                    v.redraw_seen = true;
                    if (!v.joining) ++steady_joined;
                    if (v.joining)
                        r.join_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - v.connected_at).count());
                }
            } else {
                static constexpr char SAVE[] = "\x1b[s";
                // A wrong byte starts the match over, but an ESC already counts as the first byte
                // of a new one.
                v.redraw_match = c == SAVE[v.redraw_match] ? v.redraw_match + 1 : (c == 0x1b ? 1 : 0);
                if (v.redraw_match == 3) v.redraw_waiting_h = true;
            }
        }
        if (v.in_picture) {
            // The bytes of ROW_END belong to the hash as well, as in index_pictures, so the hash
            // is updated before the row end is checked.
            v.hash = fnv(v.hash, c);
            v.row_end_match = c == (unsigned char)ROW_END[v.row_end_match] ? v.row_end_match + 1 : (c == 0x1b ? 1 : 0);
            if (v.row_end_match == ROW_END_LENGTH) {
                v.row_end_match = 0;
                if (++v.rows_seen == PICTURE_ROWS_PAINTED) {
                    v.in_picture = false;
                    // The rest of the read goes back to the bulk comparison instead of being
                    // hashed byte by byte.
                    if (picture_done(v, r)) return take_bytes_synced_rest(v, bytes + i + 1, n - i - 1, r);
                }
            }
            continue;
        }
        v.start_match = c == (unsigned char)PAINT_START[v.start_match] ? v.start_match + 1 : (c == 0x1b ? 1 : 0);
        if (v.start_match == PAINT_START_LENGTH) {
            v.start_match = 0;
            v.in_picture = true;
            v.rows_seen = 0;
            v.row_end_match = 0;
            v.hash = FNV_START;
        }
    }
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The socket still blocks here, so a return without error means that the connection stands. It
    // becomes non-blocking afterwards, which the read loop in run_viewers needs in order to stop
    // when nothing is left.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    // As a telnet client answers the channel's DO NAWS: WILL NAWS and the window.
    static constexpr unsigned char WINDOW[] = {255, 251, 31, 255, 250, 31, 0, 80, 0, 24, 255, 240};
    send(fd, WINDOW, sizeof WINDOW, MSG_NOSIGNAL);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Runs in each thread: connects the steady viewers, then reads from those that are ready and
// connects the burst viewers as they fall due, until stopping is set. The last `burst` entries of
// the vector are the burst. The vector must not grow meanwhile, since the thread works on its
// elements.
void run_viewers(int port, std::vector<viewer_state>* viewers, thread_results* results, int burst,
                 clock_type::time_point burst_start) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    auto add = [&](size_t i) {
        viewer_state& v = (*viewers)[i];
        // Taken before the connect, so a join time includes setting up the connection.
        v.connected_at = clock_type::now();
        v.fd = connect_to(port);
        if (v.fd < 0) return;
        if (v.stalled) return;  // connected and never read
        ++results->reading;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, v.fd, &event);
    };
    const size_t steady = viewers->size() - size_t(burst);
    for (size_t i = 0; i < steady; ++i) add(i);
    size_t next_burst = steady;
    epoll_event events[256];
    unsigned char buffer[65536];
    while (!stopping) {
        int timeout = 50;
        if (next_burst < viewers->size()) {
            // With 4 burst viewers in this thread they fall due 0, 250, 500 and 750 ms after the
            // start. Every thread spreads its own share over the same second.
            const auto due = burst_start + std::chrono::microseconds(1'000'000 * int64_t(next_burst - steady) / burst);
            const auto now = clock_type::now();
            if (now >= due) {
                (*viewers)[next_burst].joining = true;
                add(next_burst++);
                continue;
            }
            // Rounded down to whole milliseconds, so in the last fraction before a join epoll_wait
            // returns at once instead of oversleeping.
            timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
        }
        const int n = epoll_wait(ep, events, 256, timeout);
        for (int k = 0; k < n; ++k) {
            viewer_state& v = (*viewers)[events[k].data.u64];
            // At most four full buffers per turn, so one viewer with much waiting does not hold up
            // the others. epoll reports what is left on the next round.
            for (int reads = 0; reads < 4; ++reads) {
                const ssize_t got = recv(v.fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    // A connection closed by the channel stays readable for good, so without this
                    // epoll would report it on every round.
                    if (got == 0) epoll_ctl(ep, EPOLL_CTL_DEL, v.fd, nullptr);
                    break;
                }
                take_bytes(v, buffer, size_t(got), *results);
                if (size_t(got) < sizeof buffer) break;
            }
        }
    }
    for (viewer_state& v : *viewers) {
        if (v.fd >= 0) close(v.fd);
    }
    close(ep);
}

struct process_figures {
    double cpu_seconds = 0;
    long rss_kib = 0, peak_kib = 0;
};

// Reads CPU time and memory from /proc. If the process is gone the figures stay 0.
process_figures figures_of(pid_t pid) {
    process_figures f;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one.
    const size_t close_paren = text.rfind(')');
    if (close_paren != std::string::npos) {
        std::vector<std::string> fields;
        size_t at = close_paren + 2;
        while (at < text.size()) {
            const size_t space = text.find(' ', at);
            fields.push_back(text.substr(at, space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        // The first field after the name is the state, which puts user and system time at 11 and
        // 12. Both are in clock ticks.
        if (fields.size() > 13) f.cpu_seconds = double(std::stoll(fields[11]) + std::stoll(fields[12])) / sysconf(_SC_CLK_TCK);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) f.rss_kib = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) f.peak_kib = std::atol(line.c_str() + 6);
    }
    return f;
}

// "0-3,8" as taskset reads it; false when it names no core.
bool parse_cores(const std::string& text, cpu_set_t& cores) {
    CPU_ZERO(&cores);
    size_t at = 0;
    while (at < text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        const size_t dash = part.find('-');
        const int first = std::atoi(part.c_str());
        const int last = dash == std::string::npos ? first : std::atoi(part.c_str() + dash + 1);
        for (int core = first; core <= last && core < CPU_SETSIZE; ++core) CPU_SET(core, &cores);
        at = comma + 1;
    }
    return CPU_COUNT(&cores) > 0;
}

// Takes a copy, so sorting leaves the caller's order alone; an empty list gives 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Of 10 values, p = 0.5 takes index 5. p = 1.0 would give index 10 and is held to 9, the
    // largest.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: channel_load CHANNEL --viewers N [--stalled-percent P] [--seconds S] [--join-burst N]\n"
                             "                    [--threads N] [--channel-cpus LIST]\n");
        return 2;
    }
    const std::string channel = argv[1];
    uint32_t viewers = 100, stalled_percent = 0, burst = 0;
    int seconds = 10;
    std::string channel_threads, channel_cpus;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (option == "--threads") channel_threads = argv[i + 1];
        if (option == "--channel-cpus") channel_cpus = argv[i + 1];
        if (option == "--viewers") viewers = uint32_t(value);
        else if (option == "--stalled-percent") stalled_percent = uint32_t(value);
        else if (option == "--seconds") seconds = int(value);
        else if (option == "--join-burst") burst = uint32_t(value);
    }
    viewers = std::min(viewers, MAX_LOAD_VIEWERS);
    burst = std::min(burst, MAX_LOAD_VIEWERS);
    seconds = std::clamp(seconds, 1, MAX_LOAD_SECONDS);

    cpu_set_t cores;
    if (!channel_cpus.empty() && !parse_cores(channel_cpus, cores)) {
        std::fprintf(stderr, "channel_load: --channel-cpus %s names no core\n", channel_cpus.c_str());
        return 2;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    std::string error;
    if (!record_timeline(aired, error)) {
        std::fprintf(stderr, "channel_load: %s\n", error.c_str());
        return 1;
    }
    period = air_period_frames(aired.show_frames);
    index_pictures();
    // The song, well away from its ends for the whole run.
    epoch = int64_t(time(nullptr)) - 200;

    int log_pipe[2];
    if (pipe(log_pipe) != 0) return 1;
    const uint32_t capacity = viewers + burst + 100;
    const pid_t child = fork();
    if (child == 0) {
        dup2(log_pipe[1], 2);
        close(log_pipe[0]);
        const std::string max = std::to_string(capacity);
        if (!channel_cpus.empty()) sched_setaffinity(0, sizeof cores, &cores);
        const std::string epoch_text = std::to_string(epoch);
        std::vector<const char*> arguments = {channel.c_str(), "--listen", "127.0.0.1:0", "--epoch", epoch_text.c_str(),
                                              "--max-viewers", max.c_str(), "--per-address", max.c_str()};
        if (!channel_threads.empty()) {
            arguments.push_back("--threads");
            arguments.push_back(channel_threads.c_str());
        }
        arguments.push_back(nullptr);
        execv(channel.c_str(), const_cast<char* const*>(arguments.data()));
        _exit(127);
    }
    close(log_pipe[1]);
    std::string log;
    int port = 0;
    char chunk[512];
    while (port == 0) {
        const ssize_t n = read(log_pipe[0], chunk, sizeof chunk);
        if (n <= 0) {
            std::fprintf(stderr, "channel_load: the channel did not come on the air:\n%s", log.c_str());
            return 1;
        }
        log.append(chunk, size_t(n));
        const size_t at = log.find("on the air at 127.0.0.1:");
        if (at != std::string::npos && log.find('\n', at) != std::string::npos) port = std::atoi(log.c_str() + at + 24);
    }
    fcntl(log_pipe[0], F_SETFL, O_NONBLOCK);

    std::vector<std::vector<viewer_state>> shares(THREADS);
    std::vector<thread_results> results(THREADS);
    for (uint32_t i = 0; i < viewers; ++i) {
        viewer_state v;
        v.stalled = i % 100 < stalled_percent;
        shares[i % THREADS].push_back(v);
    }
    std::vector<int> bursts(THREADS, 0);
    for (uint32_t i = 0; i < burst; ++i) {
        shares[i % THREADS].push_back(viewer_state{});
        ++bursts[i % THREADS];
    }
    const auto connect_start = clock_type::now();
    // The burst starts once the steady viewers are in (they connect first, as fast as they can).
    const auto burst_start = connect_start + std::chrono::seconds(3 + viewers / 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back(run_viewers, port, &shares[size_t(t)], &results[size_t(t)], bursts[size_t(t)], burst_start);

    // Measured once every reading viewer of the crowd has its television (and
    // the burst is through), however long the crowd takes to get in.
    uint32_t steady_reading = 0;
    for (uint32_t i = 0; i < viewers; ++i) steady_reading += i % 100 >= stalled_percent;
    const auto give_up = clock_type::now() + std::chrono::seconds(MAX_LOAD_SECONDS);
    while (steady_joined < steady_reading && clock_type::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double crowd_in = std::chrono::duration<double>(clock_type::now() - connect_start).count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (burst > 0) std::this_thread::sleep_until(burst_start + std::chrono::seconds(2));
    const process_figures before = figures_of(child);
    const auto measure_start = clock_type::now();
    measuring = true;
    kill(child, SIGUSR1);  // the channel's figures start here too
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    measuring = false;
    const double measured = std::chrono::duration<double>(clock_type::now() - measure_start).count();
    const process_figures after = figures_of(child);
    stopping = true;
    for (std::thread& t : threads) t.join();
    // The channel's own status line, written at its end, counts from the
    // measurement's start, when the generator asked for one; SIGINT ends it
    // at once, without the drain of SIGTERM.
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    for (;;) {
        const ssize_t n = read(log_pipe[0], chunk, sizeof chunk);
        if (n <= 0) break;
        log.append(chunk, size_t(n));
    }

    thread_results all;
    for (thread_results& r : results) {
        all.lag_pictures.insert(all.lag_pictures.end(), r.lag_pictures.begin(), r.lag_pictures.end());
        all.join_ms.insert(all.join_ms.end(), r.join_ms.begin(), r.join_ms.end());
        all.pictures += r.pictures;
        all.missed += r.missed;
        all.unknown += r.unknown;
        all.bytes += r.bytes;
        all.reading += r.reading;
    }
    const uint32_t reading_steady = all.reading;
    const double expected_pictures = measured * SAMPLE_RATE / PICTURE_INTERVAL * reading_steady;
    const double cpu = (after.cpu_seconds - before.cpu_seconds) / measured;
    std::printf("viewers %u (stalled %u%%) and a join burst of %u: %u reading, measured %.1f s; the crowd had its "
                "television %.1f s after the first connect\n",
                viewers, stalled_percent, burst, reading_steady, measured, crowd_in);
    std::printf("channel CPU %.1f%% of one core (%.2f ms per viewer per second), RSS %.1f MiB, peak %.1f MiB\n",
                cpu * 100, viewers + burst > 0 ? cpu * 1000 / (viewers + burst) : 0.0, after.rss_kib / 1024.0, after.peak_kib / 1024.0);
    std::printf("pictures received %llu of %.0f aired to reading viewers, missed %llu, unrecognised %llu\n",
                (unsigned long long)all.pictures, expected_pictures, (unsigned long long)all.missed,
                (unsigned long long)all.unknown);
    std::printf("bytes per reading viewer per second %.0f\n", reading_steady > 0 ? all.bytes / measured / reading_steady : 0.0);
    std::printf("lag behind the air in pictures: median %.2f, p99 %.2f, max %.2f\n", percentile(all.lag_pictures, 0.5),
                percentile(all.lag_pictures, 0.99), percentile(all.lag_pictures, 1.0));
    if (burst > 0)
        std::printf("join burst: %zu of %u saw the whole television; connect to whole television p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                    all.join_ms.size(), burst, percentile(all.join_ms, 0.5), percentile(all.join_ms, 0.99),
                    percentile(all.join_ms, 1.0));
    // A picture that arrived a whole picture late or more may have gone out
    // in one send with the next: at most this share was not sent on its own.
    size_t late_whole = 0;
    for (double lag : all.lag_pictures) late_whole += lag >= 1.0;
    std::printf("pictures a whole picture late or more: %.2f%%\n",
                all.lag_pictures.empty() ? 0.0 : 100.0 * double(late_whole) / double(all.lag_pictures.size()));
    const size_t last_status = log.rfind("beertv-channel: ", log.size() > 1 ? log.size() - 2 : 0);
    if (last_status != std::string::npos) std::printf("channel: %s", log.c_str() + last_status + 16);
    std::printf("channel exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
