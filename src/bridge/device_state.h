// The one sound device the bridge provides, shared by the two sides that use
// it: the program's thread, which opens, configures and writes it
// (device.cpp), and the player thread, which hands its bytes on to the sound
// server or lets them go at the real pace (player.cpp). The bytes pass
// through a single-producer single-consumer ring; each side blocks on an
// eventfd of its own, so a blocked write is an ordinary system call that a
// signal handler can interrupt.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>

inline constexpr int DEVICE_CHANNELS = 2;
inline constexpr int DEVICE_SAMPLE_BYTES = 2;
inline constexpr int DEVICE_FRAME_BYTES = DEVICE_CHANNELS * DEVICE_SAMPLE_BYTES;
inline constexpr int DEFAULT_RATE = 44100;
inline constexpr int MIN_RATE = 4000;
inline constexpr int MAX_RATE = 192000;
// 8 fragments of 4 KiB: about 0.19 s of sound at 44100 Hz.
inline constexpr int DEFAULT_FRAGMENT_SHIFT = 12;
inline constexpr int MIN_FRAGMENT_SHIFT = 8;
inline constexpr int MAX_FRAGMENT_SHIFT = 16;
inline constexpr int MIN_FRAGMENTS = 2;
inline constexpr int MAX_FRAGMENTS = 8;
// Only this many fragments wait in the process; the others are the server's
// stream buffer. A server that is late for a moment then still has sound to
// play, which it would not if all of them were held here.
inline constexpr int MAX_IN_PROCESS_FRAGMENTS = 2;
// A multiple of every fragment size, so a whole fragment never wraps.
inline constexpr int RING_BYTES = MAX_IN_PROCESS_FRAGMENTS << MAX_FRAGMENT_SHIFT;

struct device_config {
    int rate = DEFAULT_RATE;
    int fragment_shift = DEFAULT_FRAGMENT_SHIFT;
    int fragment_count = MAX_FRAGMENTS;
};

inline int fragment_bytes(const device_config& config) { return 1 << config.fragment_shift; }
inline int in_process_fragments(const device_config& config) {
    return config.fragment_count >= 2 * MAX_IN_PROCESS_FRAGMENTS ? MAX_IN_PROCESS_FRAGMENTS : 1;
}
inline int stream_fragments(const device_config& config) {
    return config.fragment_count - in_process_fragments(config);
}
inline long long bytes_per_second(const device_config& config) {
    return (long long)config.rate * DEVICE_FRAME_BYTES;
}

enum class link_state : int {
    connecting,  // the player is still trying to reach the server
    server,      // bytes go to the sound server
    silent,      // no server (or it went away): bytes go at the real pace
};

// Why the player has no stream, for the one message at open.
enum class link_failure : int {
    none,
    no_server,     // nothing listens where the server should be
    no_answer,     // something listens but does not answer in time
    no_such_sink,  // the server answers but has no sink of the name asked for
    refused,       // the server answers but refuses the stream
};

struct device_state {
    // The configuration the program asked for. It is settled before the first
    // write; the player takes it when it hands on the first fragment.
    device_config config;
    bool written_to = false;  // program's thread only

    // The ring: bytes [taken, put) wait in ring[position % capacity].
    unsigned char ring[RING_BYTES];
    uint32_t ring_capacity = 0;
    std::atomic<uint64_t> put{0};
    std::atomic<uint64_t> taken{0};

    // A side sets its flag before it sleeps on its eventfd; the other side
    // clears the flag and wakes it.
    int writer_event = -1;
    int player_event = -1;
    std::atomic<bool> writer_waiting{false};
    std::atomic<bool> player_waiting{false};
    // The same for a thread that polls the device for room.
    int room_event = -1;
    std::atomic<bool> poller_waiting{false};

    // Set by SYNC: the player hands on what waits up to here, the last
    // fragment short if need be. Set by RESET: the player drops what waits up
    // to here and what the server holds.
    std::atomic<uint64_t> hand_on_to{0};
    std::atomic<uint64_t> drop_to{0};
    // Every RESET is counted, and the player counts those it has done: the
    // server's buffer is dropped even when the ring is empty, and the
    // program writes on only once nothing of before can follow.
    std::atomic<uint64_t> resets_asked{0};
    std::atomic<uint64_t> resets_done{0};

    // Set once by close or exit: the player hands on what is left, lets it
    // play out, and then reports on finished_event.
    std::atomic<bool> closing{false};
    int finished_event = -1;
    // Written once by the player when it has reached the server or given up.
    int connected_event = -1;
    std::atomic<link_state> link{link_state::connecting};
    std::atomic<link_failure> failure{link_failure::none};
    // Counted by the player: every stream it made on a server, and the
    // number of the last one whose server went away while it played (0:
    // none). The program's side says once for each that the server went.
    std::atomic<uint32_t> streams_made{0};
    std::atomic<uint32_t> stream_lost{0};
    // When the sound handed on so far will have played out (CLOCK_MONOTONIC,
    // nanoseconds): how full the buffer past the ring is.
    std::atomic<int64_t> played_out_at{0};
    // The same as the server measures it (its stream and its sink), after
    // every fragment handed on; 0 while no server plays. What a delay
    // request reports, since a sink plays some of it ahead of the model.
    std::atomic<int64_t> heard_at{0};

    pthread_t player_thread{};
};
