// The air's sound, for listeners over HTTP and ssh: the whole period (the
// show, then the break's silence) coded once as Opus in the background at
// start-up (air_media.h), then, for every listener, one endless Ogg stream that
// starts at the packet of the air position and keeps pace with the air,
// airing after airing.
//
// Each listener is a few counters, no queue: its pages are made from the
// shared packets as they go out, at most SOUND_LEAD_MS ahead of the air and
// only as far as its connection has room. A listener that fell behind skips
// ahead to the air's packet, between whole pages; one that took less than a
// tenth of the sound in a minute (nothing, or a trickle) is dropped.
#pragma once
#include <cstdint>
#include <string_view>

#include "channel/stream_transport.h"
#include "channel/timeline.h"

// The stream runs ahead of the air by at most this (a start-up burst, so
// that players start at once); it never falls behind. Listeners are topped
// up every tick: one send each, whose count is most of what they cost.
inline constexpr int64_t SOUND_LEAD_MS = 900;
inline constexpr int64_t SOUND_TICK_MS = 500;
inline constexpr int64_t STUCK_LISTENER_MS = 60'000;
// A tenth of what a minute of the stream takes (about 17.4 KB a second).
inline constexpr uint64_t STUCK_LISTENER_BYTES = 17'400 * (STUCK_LISTENER_MS / 1000) / 10;
inline constexpr char SOUND_CONTENT_TYPE[] = "audio/ogg";
// What a client is told to wait while the sound is being coded.
inline constexpr int SOUND_RETRY_AFTER_SECONDS = 5;

// Listeners are served from the event loop with the packets air_media.h
// makes; false when the loop would not take the sound's timer.
bool start_sound_air(const timeline& aired, int64_t epoch_seconds, uint32_t max_listeners);
// True once the sound is coded (air_media.h), and then for good.
bool sound_ready();

enum class listener_refusal { none, not_ready, full };
// A new listener on a carrier whose connection is ready for the stream's
// first byte; its id, or the refusal.
listener_refusal open_sound_listener(const stream_transport& transport, uint64_t& id);
void sound_listener_writable(uint64_t id);
// The peer went away: the listener is closed through its transport.
void sound_listener_gone(uint64_t id);
// Every listener is closed (the channel's end).
void end_all_listeners();

// A listener carried over to the channel's next program: where its Ogg
// stream stands, so that the next program goes on with the same stream (it
// codes the same packets, and must have its sound ready first).
struct carried_listener {
    uint64_t headers_sent = 0;
    int64_t next_frame = 0;
    uint32_t sequence = 0;
    uint64_t granule = 0;
    bool partial = false;
    uint32_t partial_packet = 0, partial_sent = 0;
    bool joined = false;
};
bool carry_sound_listener(uint64_t id, carried_listener& carried);
// False when the sound is not ready or every place is taken.
bool adopt_sound_listener(const stream_transport& transport, const carried_listener& carried, uint64_t& id);

struct sound_counts {
    uint32_t listeners = 0;
    uint64_t joins = 0;
    uint64_t leaves = 0;
    uint64_t skips = 0;
    uint64_t bytes_sent = 0;
};
sound_counts current_sound_counts();
