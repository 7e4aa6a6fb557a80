#include "bridge/player.h"

#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1000000000;
constexpr char CLIENT_NAME[] = "beertv";
constexpr char STREAM_NAME[] = "show";
// Without a stream the player tries the server again this often, so that a
// server that comes back, or a new one, is heard again.
constexpr int64_t RECONNECT_NANOSECONDS = NANOSECONDS_PER_SECOND;

int64_t play_time(const device_config& config, uint64_t bytes) {
    return int64_t(bytes * NANOSECONDS_PER_SECOND / uint64_t(bytes_per_second(config)));
}

void sleep_until(int64_t when) {
    timespec until{time_t(when / NANOSECONDS_PER_SECOND), long(when % NANOSECONDS_PER_SECOND)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

// The server's stream buffer holds the fragments that do not wait in the
// ring; it asks for more one fragment at a time. With PA_STREAM_ADJUST_LATENCY
// (which the simple API sets) the target length is the whole latency past
// the ring, the sink's own buffer included.
link_failure failure_of(int error) {
    switch (error) {
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER: return link_failure::no_server;
        case PA_ERR_TIMEOUT: return link_failure::no_answer;
        case PA_ERR_NOENTITY: return link_failure::no_such_sink;
        default: return link_failure::refused;
    }
}

pa_simple* connect_stream(const device_config& config, link_failure* failure) {
    pa_sample_spec sample_format{};
    sample_format.format = PA_SAMPLE_S16LE;
    sample_format.rate = uint32_t(config.rate);
    sample_format.channels = DEVICE_CHANNELS;
    pa_buffer_attr buffer{};
    buffer.maxlength = uint32_t(-1);
    buffer.tlength = uint32_t(stream_fragments(config) * fragment_bytes(config));
    buffer.prebuf = uint32_t(-1);
    buffer.minreq = uint32_t(fragment_bytes(config));
    buffer.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, CLIENT_NAME, PA_STREAM_PLAYBACK, nullptr, STREAM_NAME, &sample_format,
                                      nullptr, &buffer, &error);
    *failure = stream != nullptr ? link_failure::none : failure_of(error);
    return stream;
}

bool same_config(const device_config& a, const device_config& b) {
    return a.rate == b.rate && a.fragment_shift == b.fragment_shift && a.fragment_count == b.fragment_count;
}

struct player {
    device_state* device = nullptr;
    device_config config;  // what the stream was made for
    pa_simple* stream = nullptr;
    bool settled = false;  // the program's configuration has been taken
    int64_t next_connect_at = 0;

    // The server went away under a playing stream (it was stopped, or died).
    void lose_server() {
        device->stream_lost.store(device->streams_made.load());
        go_silent();
    }

    void go_silent() {
        if (stream != nullptr) pa_simple_free(stream);
        stream = nullptr;
        device->link.store(link_state::silent);
        next_connect_at = monotonic_nanoseconds() + RECONNECT_NANOSECONDS;
    }

    // Reaches the server, or learns why not. The first try reports on
    // connected_event, for the open that waits for it.
    void connect() {
        link_failure failure = link_failure::none;
        stream = connect_stream(config, &failure);
        if (stream != nullptr) {
            device->streams_made.fetch_add(1);
            device->link.store(link_state::server);
        } else {
            link_state expected = link_state::connecting;
            device->link.compare_exchange_strong(expected, link_state::silent);
            device->failure.store(failure);
            next_connect_at = monotonic_nanoseconds() + RECONNECT_NANOSECONDS;
        }
    }

    // When what was handed on so far will have been heard, as the server
    // says: its stream's latency from now.
    void note_latency() {
        int64_t heard_at = 0;
        if (stream != nullptr) {
            int error = 0;
            const pa_usec_t latency = pa_simple_get_latency(stream, &error);
            if (latency != pa_usec_t(-1)) heard_at = monotonic_nanoseconds() + int64_t(latency) * 1000;
        }
        device->heard_at.store(heard_at);
    }

    // What the program dropped with RESET goes unplayed, here and in the
    // server's buffer.
    bool drop_what_was_reset() {
        const uint64_t asked = device->resets_asked.load();
        if (asked == device->resets_done.load(std::memory_order_relaxed)) return false;
        const uint64_t drop_to = device->drop_to.load();
        // What the sink has already taken from the stream plays on: the
        // stream's latency after the flush, which the delay then reports.
        if (stream != nullptr) {
            int error = 0;
            pa_simple_flush(stream, &error);
        }
        device->played_out_at.store(monotonic_nanoseconds());
        note_latency();
        if (drop_to > device->taken.load(std::memory_order_relaxed)) device->taken.store(drop_to);
        device->resets_done.store(asked);
        wake_writer();
        return true;
    }

    // The configuration is final once bytes have been written; a stream made
    // at open for the defaults is made again only if they were changed.
    void settle() {
        settled = true;
        const device_config wanted = device->config;
        if (same_config(wanted, config)) return;
        config = wanted;
        if (stream == nullptr) return;
        pa_simple_free(stream);
        stream = nullptr;
        connect();
        if (stream == nullptr) go_silent();
    }

    // Hands on bytes; returns once the buffer past the ring has room for them
    // again. played_out_at follows a device that plays at the configured rate
    // and holds the stream's fragments, whether the server or the clock paces.
    void hand_on(const unsigned char* bytes, uint32_t count) {
        const int64_t duration = play_time(config, count);
        const int64_t capacity = play_time(config, uint64_t(stream_fragments(config)) * fragment_bytes(config));
        int64_t played_out = device->played_out_at.load();
        if (stream != nullptr) {
            int error = 0;
            if (pa_simple_write(stream, bytes, count, &error) < 0) lose_server();
        }
        if (stream == nullptr) {
            const int64_t room_at = played_out - (capacity - duration);
            if (room_at > monotonic_nanoseconds()) sleep_until(room_at);
        }
        const int64_t now = monotonic_nanoseconds();
        played_out = std::min(std::max(played_out, now) + duration, now + capacity);
        device->played_out_at.store(played_out);
    }

    void play_out() {
        if (stream != nullptr) {
            int error = 0;
            pa_simple_drain(stream, &error);
            pa_simple_free(stream);
            stream = nullptr;
        } else {
            const int64_t played_out = device->played_out_at.load();
            if (played_out > monotonic_nanoseconds()) sleep_until(played_out);
        }
    }

    void wake_writer() {
        if (device->writer_waiting.exchange(false)) eventfd_write(device->writer_event, 1);
        if (device->poller_waiting.exchange(false)) eventfd_write(device->room_event, 1);
    }

    // Sleeps until the writer has something, or until the next try at the
    // server when there is no stream.
    void wait_for_work() {
        pollfd watch{device->player_event, POLLIN, 0};
        int timeout = -1;
        if (stream == nullptr) {
            const int64_t left = next_connect_at - monotonic_nanoseconds();
            timeout = int(std::max<int64_t>(left, 0) / 1000000 + 1);
        }
        if (poll(&watch, 1, timeout) > 0) {
            eventfd_t count = 0;
            eventfd_read(device->player_event, &count);
        }
    }

    void run() {
        for (;;) {
            if (drop_what_was_reset()) continue;
            const uint64_t taken = device->taken.load(std::memory_order_relaxed);
            uint64_t waiting = device->put.load() - taken;
            const bool closing = device->closing.load();
            if (stream == nullptr && !closing && monotonic_nanoseconds() >= next_connect_at) connect();
            if (waiting > 0 && !settled) settle();
            const uint32_t fragment = uint32_t(fragment_bytes(config));
            // SYNC and close hand on the last bytes as a short fragment.
            const bool flushing = closing || device->hand_on_to.load() > taken;
            if (waiting >= fragment || (flushing && waiting > 0)) {
                const uint32_t at = uint32_t(taken % device->ring_capacity);
                const uint32_t count =
                    uint32_t(std::min<uint64_t>({waiting, fragment, uint64_t(device->ring_capacity - at)}));
                hand_on(device->ring + at, count);
                note_latency();
                device->taken.store(taken + count);
                wake_writer();
                continue;
            }
            if (closing) {
                play_out();
                eventfd_write(device->finished_event, 1);
                return;
            }
            device->player_waiting.store(true);
            waiting = device->put.load() - taken;
            if (waiting < fragment && !device->closing.load() && device->hand_on_to.load() <= taken &&
                device->resets_asked.load() == device->resets_done.load(std::memory_order_relaxed))
                wait_for_work();
            device->player_waiting.store(false);
        }
    }
};

void* run_player(void* argument) {
    player self;
    self.device = static_cast<device_state*>(argument);
    // The defaults, as every open leaves the device: the program may be
    // changing device->config meanwhile, which settle() takes once final.
    self.config = device_config{};
    // A server that answers after the open stopped waiting is used all the
    // same.
    self.connect();
    eventfd_write(self.device->connected_event, 1);
    self.run();
    return nullptr;
}

}  // namespace

int64_t monotonic_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

int start_player(device_state* device) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // Real-time at the lowest priority where the process may have it: the
    // player only ever waits or copies a fragment, and on a busy machine it
    // then still hands the server its sound in time (libpulse's thread,
    // started from it, inherits that). Elsewhere it is an ordinary thread.
    pthread_attr_t real_time;
    pthread_attr_init(&real_time);
    sched_param priority{};
    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_attr_setinheritsched(&real_time, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&real_time, SCHED_FIFO);
    pthread_attr_setschedparam(&real_time, &priority);
    int error = pthread_create(&device->player_thread, &real_time, run_player, device);
    pthread_attr_destroy(&real_time);
    if (error == EPERM) error = pthread_create(&device->player_thread, nullptr, run_player, device);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error == 0) pthread_setname_np(device->player_thread, "beertv-bridge");
    return error;
}
