// beertv-channel: the show on the air, to any number of viewers at once, in
// step with every other instance that has the same epoch.
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "channel/air.h"
#include "music/sample_bank.h"
#include "channel/air_media.h"
#include "channel/channel_metrics.h"
#include "channel/channel_options.h"
#include "channel/event_loop.h"
#include "channel/event_loops.h"
#include "channel/http_server.h"
#include "channel/listen_address.h"
#include "channel/sound_air.h"
#include "channel/program_handover.h"
#include "channel/proxy_gate.h"
#include "channel/service_notify.h"
#include "channel/ssh_host_key.h"
#include "channel/ssh_transport.h"
#include "channel/telnet_transport.h"
#include "channel/timeline.h"
#include "channel/viewer_pool.h"
#include "channel/web_routes.h"
#include "common/time_grid.h"

namespace {

constexpr char CLOSING_LINE[] = "beertv-channel: the channel is closing; goodbye\r\n";
// What a balancer's own check is told.
constexpr char ON_AIR_LINE[] = "beertv-channel: on the air\r\n";
constexpr char DRAINING_LINE[] = "beertv-channel: draining\r\n";
// Descriptors besides the viewers': listeners, epoll, timers, standard ones.
constexpr rlim_t DESCRIPTORS_BESIDE_VIEWERS = 64;

// Made before the event loops start; read-only after.
timeline aired;
channel_options options;

// Each event loop's own air timer.
thread_local int air_timer = -1;
thread_local int64_t armed_for_ns = 0;

int signals_fd = -1;
int64_t next_status_ms = 0;
viewer_counts last_counts;
sound_counts last_sound;
// How late the air's pictures went out, since the last status line: from an
// event's time to the end of serving every viewer of a loop with it, each
// loop's pictures counted.
std::atomic<int64_t> latest_ns{0};
std::atomic<int64_t> lateness_total_ns{0};
std::atomic<uint64_t> ticks{0};
int64_t drain_ms = 0;
bool draining = false;
channel_listeners listening;
int64_t drain_ends_ms = 0;

// Lateness is measured on the realtime clock because the events' times and the air timer are on it
// too.
int64_t realtime_ns() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "beertv-channel: %s\n", message.c_str());
    std::exit(1);
}

// Enough descriptors for every viewer; where the hard limit is lower, fewer viewers.
uint32_t raise_descriptor_limit(uint32_t max_viewers, uint32_t handshakes) {
    // If the limit cannot be read, the number asked for is kept.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return max_viewers;
    const rlim_t wanted = rlim_t(max_viewers) + handshakes + DESCRIPTORS_BESIDE_VIEWERS;
    if (limit.rlim_cur < wanted) {
        // The soft limit can go up to the hard one without privilege. With 5000 viewers and no
        // handshakes 5064 descriptors are wanted; under a hard limit of 4096 the soft one becomes
        // 4096, which leaves room for 4032 viewers.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted ? wanted : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back because setrlimit may have failed: what follows counts on the limit in force,
        // not the one asked for.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur >= wanted) return max_viewers;
    const rlim_t beside = DESCRIPTORS_BESIDE_VIEWERS + handshakes;
    // rlim_t is unsigned, so the comparison keeps the subtraction from wrapping round. At least
    // one viewer is always allowed.
    const uint32_t possible = limit.rlim_cur > beside ? uint32_t(limit.rlim_cur - beside) : 1;
    std::fprintf(stderr, "beertv-channel: the descriptor limit (%llu) allows %u viewers, not %u\n",
                 (unsigned long long)limit.rlim_cur, possible, max_viewers);
    return possible;
}

// Sets the timer for the next event as an absolute time, so the time spent serving viewers does
// not add up from event to event. A time already past fires at once.
void arm_air_timer() {
    const int64_t at = next_event_unix_ns();
    armed_for_ns = at;
    itimerspec when{};
    when.it_value.tv_sec = at / 1'000'000'000;
    when.it_value.tv_nsec = at % 1'000'000'000;
    // Division rounds towards zero, so a time before 1970 leaves negative nanoseconds, which
    // timerfd_settime rejects. For -1.5 s, the pair -1 and -500000000 becomes -2 and 500000000.
    if (when.it_value.tv_nsec < 0) {
        when.it_value.tv_nsec += 1'000'000'000;
        --when.it_value.tv_sec;
    }
    timerfd_settime(air_timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
}

// The air moves on: every viewer gets what aired. A clock that was set
// cancels the timer, which is armed again from the new time.
void on_air_timer(uint64_t, uint32_t) {
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = read(air_timer, &expirations, sizeof expirations);
    const int64_t due = armed_for_ns;
    advance_air_to_now();
    serve_all_viewers();
    const int64_t late = realtime_ns() - due;
    if (late >= 0 && late < 10'000'000'000) {
        record_picture_lateness(late);
        int64_t latest = latest_ns.load(std::memory_order_relaxed);
        while (late > latest && !latest_ns.compare_exchange_weak(latest, late, std::memory_order_relaxed)) {
        }
        lateness_total_ns.fetch_add(late, std::memory_order_relaxed);
        ticks.fetch_add(1, std::memory_order_relaxed);
    }
    arm_air_timer();
}

void write_status() {
    const viewer_counts c = current_viewer_counts();
    const uint64_t pictures = ticks.exchange(0, std::memory_order_relaxed);
    const int64_t late_ns = lateness_total_ns.exchange(0, std::memory_order_relaxed);
    const int64_t latest = latest_ns.exchange(0, std::memory_order_relaxed);
    std::fprintf(stderr,
                 "beertv-channel: %u viewers; in the last minute %llu joins, %llu leaves, %llu refused, %llu skips, "
                 "%llu bytes sent; pictures out %.1f ms after their time on average, %.1f ms at most\n",
                 c.viewers, (unsigned long long)(c.joins - last_counts.joins),
                 (unsigned long long)(c.leaves - last_counts.leaves),
                 (unsigned long long)(c.refusals - last_counts.refusals),
                 (unsigned long long)(c.skips - last_counts.skips),
                 (unsigned long long)(c.bytes_sent - last_counts.bytes_sent),
                 pictures > 0 ? double(late_ns) / double(pictures) / 1e6 : 0.0, double(latest) / 1e6);
    const sound_counts s = current_sound_counts();
    if (s.joins > 0 || sound_ready())
        std::fprintf(stderr,
                     "beertv-channel: %u listeners; in the last minute %llu joins, %llu leaves, %llu skips, "
                     "%llu bytes sent\n",
                     s.listeners, (unsigned long long)(s.joins - last_sound.joins),
                     (unsigned long long)(s.leaves - last_sound.leaves),
                     (unsigned long long)(s.skips - last_sound.skips),
                     (unsigned long long)(s.bytes_sent - last_sound.bytes_sent));
    last_sound = s;
    last_counts = c;
}

void print_status(int64_t now_ms) {
    if (now_ms < next_status_ms) return;
    // Counted from now_ms rather than from the time that was due, so a late call is not followed
    // by several lines in a row.
    next_status_ms = now_ms + STATUS_INTERVAL_MS;
    write_status();
}

// The ending's last status line tells the part of a minute since the one before.
void end_viewers_of_loop() { end_all_viewers(CLOSING_LINE); }

void end_channel() {
    notify_service("STOPPING=1");
    stop_other_loops(end_viewers_of_loop);
    end_all_viewers(CLOSING_LINE);
    end_all_listeners();
    write_status();
    stop_event_loop();
}

// The balancers' checks (and /healthz) say so at once, so new viewers are
// sent elsewhere; those who come meanwhile are served all the same.
void begin_draining() {
    draining = true;
    drain_ends_ms = monotonic_ms() + drain_ms;
    set_proxy_check_answer(DRAINING_LINE);
    set_metrics_draining(true);
    notify_service("STOPPING=1\nSTATUS=draining");
    std::fprintf(stderr, "beertv-channel: draining; the channel closes in %lld s\n", (long long)(drain_ms / 1000));
}

void channel_housekeeping(int64_t now_ms) {
    print_status(now_ms);
    service_watchdog(now_ms);
    if (draining && now_ms >= drain_ends_ms) end_channel();
}

// SIGUSR1 asks for a status line now; SIGUSR2 hands the channel to its
// program started anew; SIGTERM drains (a second one ends at once), SIGINT
// ends at once.
void on_signal(uint64_t, uint32_t) {
    signalfd_siginfo info{};
    if (read(signals_fd, &info, sizeof info) != sizeof info) return;
    if (info.ssi_signo == SIGUSR1) return write_status();
    if (info.ssi_signo == SIGUSR2 && draining) {
        std::fprintf(stderr, "beertv-channel: draining: no restart\n");
        return;
    }
    if (info.ssi_signo == SIGUSR2) return begin_handover(listening);
    if (info.ssi_signo == SIGTERM && drain_ms > 0 && !draining) return begin_draining();
    end_channel();
}

bool watch_air() {
    air_timer = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (air_timer < 0 || !watch(air_timer, EPOLLIN, add_ready_handler(on_air_timer), 0)) return false;
    arm_air_timer();
    return true;
}

// Every other event loop: telnet viewers handed over by the first, and an
// air of its own.
bool set_up_other_loop() {
    start_air(aired, options.epoch);
    join_viewer_pool();
    return open_telnet_connections(options.max_viewers) && add_housekeeping(viewers_housekeeping) && watch_air();
}

// Starts with the sockets from activated_listeners and adds one for each --listen. DEFAULT_LISTEN
// is used only when both are empty. A bad or unusable address ends the program rather than being
// skipped.
std::vector<int> open_listeners(const channel_options& options) {
    std::string error;
    std::vector<int> listeners = activated_listeners(error);
    if (!error.empty()) fail(error);
    std::vector<std::string> wanted = options.listen;
    if (wanted.empty() && listeners.empty()) wanted.emplace_back(DEFAULT_LISTEN);
    for (const std::string& text : wanted) {
        listen_address where;
        if (!parse_listen_address(text, where, error)) fail("--listen " + text + ": " + error);
        const int fd = open_listener(where, error);
        if (fd < 0) fail("cannot listen on " + text + ": " + error);
        listeners.push_back(fd);
    }
    return listeners;
}

std::vector<int> open_named_listeners(const std::vector<std::string>& addresses, const char* option) {
    std::vector<int> listeners;
    std::string error;
    for (const std::string& text : addresses) {
        listen_address where;
        if (!parse_listen_address(text, where, error)) fail(std::string(option) + " " + text + ": " + error);
        const int fd = open_listener(where, error);
        if (fd < 0) fail("cannot listen on " + text + ": " + error);
        listeners.push_back(fd);
    }
    return listeners;
}

// The key is there before anything else is opened; a key just made is
// announced once, with what viewers' ssh will show, so it can be published.
ssh_key load_host_key(const channel_options& options) {
    // Without --ssh no key is loaded or made, and the null key is never handed to a transport.
    if (options.ssh.empty()) return nullptr;
    host_key_result key = load_or_make_host_key(options.host_key);
    if (key.key == nullptr) fail(key.error);
    if (key.made)
        std::fprintf(stderr, "beertv-channel: made the ssh host key %s (ed25519); its fingerprint is %s\n",
                     options.host_key.c_str(), key.fingerprint.c_str());
    return key.key;
}

// HOST:PORT of a listening socket as a viewer elsewhere would name it: a
// socket on every address goes by the machine's name.
std::string reachable_name(int fd, std::string& port) {
    const std::string name = listener_name(fd);
    const size_t colon = name.rfind(':');
    port = name.substr(colon + 1);
    const std::string host = name.substr(0, colon);
    if (host != "0.0.0.0" && host != "[::]") return host;
    char machine[256] = {};
    return gethostname(machine, sizeof machine - 1) == 0 && machine[0] != 0 ? std::string(machine) : host;
}

// The break's line: how to hear the sound, over ssh where the channel airs
// over ssh, else over http.
std::string sound_line(const std::vector<int>& ssh_listeners, const std::vector<int>& http_listeners) {
    std::string port;
    if (!ssh_listeners.empty()) {
        const std::string host = reachable_name(ssh_listeners.front(), port);
        return "The sound: ssh -p " + port + " " + host + " " + SSH_SOUND_COMMAND + " | ffplay -nodisp -";
    }
    if (!http_listeners.empty()) {
        const std::string host = reachable_name(http_listeners.front(), port);
        return "The sound: ffplay -nodisp http://" + host + ":" + port + "/sound.ogg";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    options = parse_channel_options(argc, argv);
    keep_program_for_handover(argv);
    drain_ms = options.drain_seconds * 1000;
    open_service_notify();
    // HTTP connections are as many as viewers at most, beside them.
    const uint32_t beside_viewers = (options.ssh.empty() ? 0 : SSH_MAX_HANDSHAKES) +
                                    (options.http.empty() ? 0 : options.max_viewers);
    options.max_viewers = raise_descriptor_limit(options.max_viewers, beside_viewers);
    const ssh_key host_key = load_host_key(options);

    // Before anything is opened: the recording runs in a child of this process.
    std::string error;
    const bool with_media = !options.http.empty() || !options.ssh.empty();
    show_sound sound;
    cast_recording cast;
    if (!record_timeline(aired, error, 0, with_media ? &sound : nullptr, with_media ? &cast : nullptr))
        fail("cannot record the show: " + error);

    signal(SIGPIPE, SIG_IGN);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGUSR1);
    sigaddset(&ending, SIGUSR2);
    sigprocmask(SIG_BLOCK, &ending, nullptr);

    // A program started to take over gets its listeners from the one before.
    const bool taking_over = started_to_take_over();
    if (!taking_over) {
        listening.telnet = open_listeners(options);
        listening.ssh = open_named_listeners(options.ssh, "--ssh");
        listening.http = open_named_listeners(options.http, "--http");
    }
    if (!open_event_loop()) fail(std::string("epoll: ") + std::strerror(errno));
    signals_fd = signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals_fd < 0) fail(std::strerror(errno));

    start_air(aired, options.epoch);
    // The captions need the zero word's length, which the show decoded in
    // its own process.
    static const caption_track captions = countdown_captions(aired.song_frame, aired.show_frames, zero_word_length());
    set_air_captions(&captions);
    open_viewer_pool({options.max_viewers, options.per_address_limit, options.ipv6_prefix_bits});
    if (!open_proxy_gate(options.proxy_from)) fail("cannot set up the event loop");
    set_proxy_check_answer(ON_AIR_LINE);
    if (with_media && (!start_air_media(sound, std::move(cast), aired, options.epoch, captions) ||
                       !start_sound_air(aired, options.epoch, options.max_viewers)))
        fail("cannot set up the sound");
    // A program taking over goes on with the sound's listeners: its packets
    // must be there first (the old program airs on meanwhile).
    for (int64_t waited_ms = 0; taking_over && with_media && !sound_ready() && waited_ms < HANDOVER_START_MS; waited_ms += 20)
        usleep(20'000);
    if (taking_over && !receive_handover(listening, error)) fail("cannot take over: " + error);
    const std::vector<int>& listeners = listening.telnet;
    const std::vector<int>& ssh_listeners = listening.ssh;
    const std::vector<int>& http_listeners = listening.http;
    if (!open_telnet_transport(listeners, options.max_viewers)) fail("cannot watch the listening sockets");
    if (!ssh_listeners.empty() &&
        !open_ssh_transport(ssh_listeners, host_key,
                            {options.max_viewers, options.per_address_limit, options.ipv6_prefix_bits}))
        fail("cannot watch the ssh listening sockets");
    if (!http_listeners.empty() &&
        (!open_http_server(http_listeners, options.max_viewers) || !add_web_routes() ||
         !add_metrics_pages({uint32_t(listeners.size()), uint32_t(ssh_listeners.size()), uint32_t(http_listeners.size())})))
        fail("cannot watch the http listening sockets");
    if (!watch(signals_fd, EPOLLIN, add_ready_handler(on_signal), 0) || !watch_air() ||
        !add_housekeeping(viewers_housekeeping) || !add_housekeeping(channel_housekeeping) || !open_handover())
        fail("cannot set up the event loop");
    next_status_ms = monotonic_ms() + STATUS_INTERVAL_MS;

    const double period_seconds = double(air_period()) / SAMPLE_RATE;
    for (int fd : listeners)
        std::fprintf(stderr, "beertv-channel: on the air at %s (epoch %lld, an airing every %.3f s)\n",
                     listener_name(fd).c_str(), (long long)options.epoch, period_seconds);
    for (int fd : ssh_listeners)
        std::fprintf(stderr, "beertv-channel: on the air over ssh at %s\n", listener_name(fd).c_str());
    for (int fd : http_listeners)
        std::fprintf(stderr, "beertv-channel: the sound and the page over http at %s\n", listener_name(fd).c_str());
    // The page elsewhere must have this channel's epoch, or it airs another moment.
    std::fprintf(stderr, "beertv-channel: its live page for a web host: beertv-record --web --live --epoch %lld OUTDIR\n",
                 (long long)options.epoch);
    set_break_line(sound_line(ssh_listeners, http_listeners));
    // The signals stay blocked on every thread: the first loop reads them.
    if (!start_other_loops(options.threads > 0 ? options.threads : default_event_loop_count(), set_up_other_loop))
        fail(std::string("cannot start the event loops: ") + std::strerror(errno));
    if (taking_over && !finish_handover(error)) fail("cannot take over: " + error);
    if (taking_over)
        std::fprintf(stderr, "beertv-channel: took over from pid %d (this is pid %d)\n", handed_over_from_pid(),
                     int(getpid()));
    // A program that took over is the service's main process from now on.
    const std::string ready = "MAINPID=" + std::to_string(getpid()) + "\nREADY=1\nSTATUS=on the air";
    notify_service(ready.c_str());
    if (!run_event_loop()) fail(std::string("waiting for events failed: ") + std::strerror(errno));
    return 0;
}
