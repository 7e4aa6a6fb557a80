/*
 * Plays the coded Opus packets round and round to the listeners by the wall clock, giving each its
 * own Ogg page numbers and granule. The timer's on_tick runs serve_all, and
 * sound_listener_writable runs the same serve for one listener between ticks. serve sends the
 * stream headers, then the rest of a cut page, then new pages up to the lead ahead of the air.
 * Listeners live in a table sized by start_sound_air and are known outside by an id of slot and
 * generation, which finds nothing once the listener is closed. carry_sound_listener and
 * adopt_sound_listener copy a listener's place in the stream out of one table and into another.
 */
#include "channel/sound_air.h"

#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "channel/event_loop.h"
#include "channel/air_media.h"
#include "opus/ogg_pages.h"
#include "opus/opus_packets.h"
#include "schedule/air_schedule.h"

namespace {


// A slot in the table; opening a listener resets all of it but the generation.
struct sound_listener {
    bool in_use = false;
    uint32_t generation = 0;
    stream_transport transport;
    size_t headers_sent = 0;
    int64_t next_frame = 0;  // the air frame (from the epoch) the next page starts at
    uint32_t sequence = 2;   // of the next page; the headers are 0 and 1
    uint64_t granule = 0;    // at the end of the last page made
    // A page cut short: made again from its packet to send the rest.
    bool partial = false;
    uint32_t partial_packet = 0;
    uint32_t partial_sent = 0;
    // Set once the headers are out, so that a new listener's first move to the air is not counted
    // as a skip.
    bool joined = false;
    // What it took since the start of its present minute.
    int64_t minute_start_ms = 0;
    uint64_t minute_bytes = 0;
};

constexpr int64_t LEAD_FRAMES = SOUND_LEAD_MS * SAMPLE_RATE / 1000;
// One send takes at most this many pages (a tick's and the lead's worth).
constexpr int MAX_PAGES_PER_SEND = 64;

// Null until the media is ready, then kept for good.
const air_media* coded = nullptr;
std::vector<sound_listener> listeners;
std::vector<uint32_t> free_listeners;
int64_t epoch = 0;
uint64_t period = 0;
int tick_timer = -1;
sound_counts counts;
// Shared by all listeners: nothing in it outlasts one send. It holds the largest number of pages
// at their largest size, so the page limit also bounds the writes.
unsigned char scratch[MAX_PAGES_PER_SEND * OGG_MAX_AUDIO_PAGE_BYTES];

uint64_t id_of(uint32_t index) { return uint64_t(listeners[index].generation) << 32 | index; }

sound_listener* listener_of(uint64_t id) {
    const uint32_t index = uint32_t(id);
    if (index >= listeners.size()) return nullptr;
    sound_listener& l = listeners[index];
    if (!l.in_use || l.generation != uint32_t(id >> 32)) return nullptr;
    return &l;
}

int64_t air_frame_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Multiplied before dividing, so the fraction survives: half a second gives SAMPLE_RATE / 2.
    return (int64_t(now.tv_sec) - epoch) * SAMPLE_RATE + int64_t(now.tv_nsec) * SAMPLE_RATE / 1'000'000'000;
}

// The packet that starts nearest to the air frame, in its period.
uint32_t packet_for(int64_t frame) {
    // The remainder keeps the sign of the frame, so a time before the epoch is folded back: with a
    // period of 1000, frame -1 becomes 999.
    int64_t position = frame % int64_t(period);
    if (position < 0) position += int64_t(period);
    // Half a packet is added to round: with packets of 100 frames, position 149 gives 1 and 150
    // gives 2. Near the end of the period this can reach count(), hence the limit to the last
    // packet.
    const uint64_t k = (uint64_t(position) + SOURCE_FRAMES_PER_PACKET / 2) / SOURCE_FRAMES_PER_PACKET;
    return uint32_t(k < coded->packets.count() ? k : coded->packets.count() - 1);
}

void close_listener(sound_listener& l) {
    // Copied first and closed last: by then the slot is free and its generation changed, so a call
    // back with the old id finds nothing.
    const stream_transport transport = l.transport;
    l.in_use = false;
    ++l.generation;
    free_listeners.push_back(uint32_t(&l - listeners.data()));
    --counts.listeners;
    ++counts.leaves;
    transport.close(transport.context);
}

// Sends what it can; false when the connection broke (the listener is closed).
bool send_bytes(sound_listener& l, const unsigned char* bytes, size_t length, size_t& sent) {
    const ptrdiff_t n = l.transport.send(l.transport.context, reinterpret_cast<const char*>(bytes), length);
    if (n < 0) {
        close_listener(l);
        return false;
    }
    // A short count, even 0, is no failure; the caller goes on from it next time.
    sent = size_t(n);
    counts.bytes_sent += sent;
    l.minute_bytes += sent;
    return true;
}

// The order keeps the byte stream whole: nothing new is sent while headers or a cut page are
// unfinished, and each early return leaves the counts from which the next call goes on. After a
// failed send_bytes the slot is already free and must not be touched.
void serve(sound_listener& l, int64_t now_frame) {
    const air_media& s = *coded;
    size_t sent = 0;
    if (l.headers_sent < s.stream_headers.size()) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.stream_headers.data());
        if (!send_bytes(l, bytes + l.headers_sent, s.stream_headers.size() - l.headers_sent, sent)) return;
        l.headers_sent += sent;
        if (l.headers_sent < s.stream_headers.size()) return;
    }
    if (l.partial) {
        // sequence has already moved past the cut page, and granule is that page's end, so these
        // two values make the same page again.
        const size_t size = write_ogg_audio_page(scratch, s.packets.packet(l.partial_packet), l.sequence - 1,
                                                 l.granule, false);
        if (!send_bytes(l, scratch + l.partial_sent, size - l.partial_sent, sent)) return;
        l.partial_sent += uint32_t(sent);
        if (l.partial_sent < size) return;
        l.partial = false;
    }
    // Behind the air (a stall, or a new listener): on to the air's packet.
    if (l.next_frame + SOURCE_FRAMES_PER_PACKET <= now_frame) {
        if (l.joined) ++counts.skips;
        // Only the place in the show jumps; sequence and granule run on, so the listener's Ogg
        // stream shows no gap.
        l.next_frame = now_frame;
    }
    l.joined = true;
    // A page that would not fit whole is not made.
    const size_t room = l.transport.room(l.transport.context);
    uint32_t packet_of[MAX_PAGES_PER_SEND];
    size_t size_of[MAX_PAGES_PER_SEND];
    int pages = 0;
    size_t used = 0;
    for (int64_t frame = l.next_frame; frame < now_frame + LEAD_FRAMES && pages < MAX_PAGES_PER_SEND;
         frame += SOURCE_FRAMES_PER_PACKET) {
        const uint32_t k = packet_for(frame);
        const std::string_view packet = s.packets.packet(k);
        if (used + ogg_page_bytes(packet.size()) > room) break;
        // A page carries the granule at its end, so the first one made is already one packet past
        // l.granule. The listener itself is left alone until the send tells how much went.
        const uint64_t granule = l.granule + uint64_t(pages + 1) * OPUS_PACKET_SAMPLES;
        size_of[pages] = write_ogg_audio_page(scratch + used, packet, l.sequence + uint32_t(pages), granule, false);
        packet_of[pages] = k;
        used += size_of[pages];
        ++pages;
    }
    if (pages == 0) return;
    if (!send_bytes(l, scratch, used, sent)) return;
    // Counts only pages of which something went. With pages of 300 bytes and 700 sent, two are
    // done and the third is cut at 100, its sequence and granule counted as if whole; later pages
    // are made afresh next time.
    for (int i = 0; i < pages && sent > 0; ++i) {
        ++l.sequence;
        l.granule += OPUS_PACKET_SAMPLES;
        l.next_frame += SOURCE_FRAMES_PER_PACKET;
        if (sent < size_of[i]) {
            l.partial = true;
            l.partial_packet = packet_of[i];
            l.partial_sent = uint32_t(sent);
            break;
        }
        sent -= size_of[i];
    }
}

void serve_all(int64_t now_ms) {
    // One reading of the clock serves the whole round.
    const int64_t now_frame = air_frame_now();
    for (sound_listener& l : listeners) {
        if (!l.in_use) continue;
        if (now_ms - l.minute_start_ms >= STUCK_LISTENER_MS) {
            // A connection that hardly reads still takes a trickle now and
            // then (the kernel makes room in its small buffer): less than a
            // tenth of the pace is taken for nothing.
            if (l.minute_bytes < STUCK_LISTENER_BYTES) {
                // Closing changes the free list but not the table, so the loop may go on.
                close_listener(l);
                continue;
            }
            l.minute_start_ms = now_ms;
            l.minute_bytes = 0;
        }
        serve(l, now_frame);
    }
}

void on_tick(uint64_t, uint32_t) {
    uint64_t expirations = 0;
    // Reading clears the expirations, so the timer is quiet until its next tick. The number is not
    // used: serve goes by the clock, and a late tick sends what the missed ones would have.
    [[maybe_unused]] const ssize_t n = read(tick_timer, &expirations, sizeof expirations);
    static bool announced = false;
    // The assignment in the condition makes the message appear once. Until then each tick asks
    // sound_ready, so the media is picked up even with nobody listening.
    if (!announced && sound_ready() && (announced = true))
        std::fprintf(stderr,
                     "beertv-channel: the sound and the page are ready: %zu packets, %.1f MiB, made in %.1f s\n",
                     coded->packets.count(), double(coded->packets.bytes.size()) / (1 << 20), coded->seconds);
    if (coded != nullptr && counts.listeners > 0) serve_all(monotonic_ms());
}

}  // namespace

bool start_sound_air(const timeline& aired, int64_t epoch_seconds, uint32_t max_listeners) {
    epoch = epoch_seconds;
    period = air_period_frames(aired.show_frames);
    // The table does not grow afterwards, so references into it stay good while listeners come and
    // go.
    listeners.assign(max_listeners, {});
    free_listeners.clear();
    // Pushed from the highest down, so slot 0 is handed out first.
    for (uint32_t i = max_listeners; i > 0; --i) free_listeners.push_back(i - 1);
    tick_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (tick_timer < 0) return false;
    itimerspec every{};
    // tv_nsec must stay below a second, so SOUND_TICK_MS must be under 1000.
    every.it_interval.tv_nsec = SOUND_TICK_MS * 1'000'000;
    // A zero first expiry would leave the timer disarmed.
    every.it_value.tv_nsec = SOUND_TICK_MS * 1'000'000;
    if (timerfd_settime(tick_timer, 0, &every, nullptr) != 0) return false;
    const int handler = add_ready_handler(on_tick);
    if (handler < 0 || !watch(tick_timer, EPOLLIN, handler, 0)) return false;
    return true;
}

bool sound_ready() {
    if (coded == nullptr) coded = ready_air_media();
    return coded != nullptr;
}

listener_refusal open_sound_listener(const stream_transport& transport, uint64_t& id) {
    if (!sound_ready()) return listener_refusal::not_ready;
    if (free_listeners.empty()) return listener_refusal::full;
    const uint32_t index = free_listeners.back();
    free_listeners.pop_back();
    sound_listener& l = listeners[index];
    // Saved across the reset: starting again from 0 could make an old id match the new listener.
    const uint32_t generation = l.generation;
    l = {};
    l.generation = generation;
    l.in_use = true;
    l.transport = transport;
    l.minute_start_ms = monotonic_ms();
    // Starts at the air's present frame; if the headers take longer than a packet to go out, serve
    // moves it on.
    l.next_frame = air_frame_now();
    ++counts.listeners;
    ++counts.joins;
    id = id_of(index);
    return listener_refusal::none;
}

void sound_listener_writable(uint64_t id) {
    sound_listener* l = listener_of(id);
    if (l != nullptr) serve(*l, air_frame_now());
}

void sound_listener_gone(uint64_t id) {
    sound_listener* l = listener_of(id);
    if (l != nullptr) close_listener(*l);
}

void end_all_listeners() {
    for (sound_listener& l : listeners)
        if (l.in_use) close_listener(l);
}

sound_counts current_sound_counts() { return counts; }

// Copies the place only, and the listener stays open here. The transport and the byte count of the
// present minute are not carried.
bool carry_sound_listener(uint64_t id, carried_listener& carried) {
    const sound_listener* l = listener_of(id);
    if (l == nullptr) return false;
    carried.headers_sent = l->headers_sent;
    carried.next_frame = l->next_frame;
    carried.sequence = l->sequence;
    carried.granule = l->granule;
    carried.partial = l->partial;
    carried.partial_packet = l->partial_packet;
    carried.partial_sent = l->partial_sent;
    carried.joined = l->joined;
    return true;
}

// Opens a listener as for a newcomer, then puts the carried place over the fresh one; the stuck
// check starts a new minute. When not ready or full it returns false with nothing opened.
bool adopt_sound_listener(const stream_transport& transport, const carried_listener& carried, uint64_t& id) {
    if (open_sound_listener(transport, id) != listener_refusal::none) return false;
    sound_listener& l = *listener_of(id);
    l.headers_sent = size_t(carried.headers_sent);
    l.next_frame = carried.next_frame;
    l.sequence = carried.sequence;
    l.granule = carried.granule;
    // serve makes the cut page again from this packet number, so one beyond the packets held here
    // must not get through.
    l.partial = carried.partial && carried.partial_packet < coded->packets.count();
    l.partial_packet = carried.partial_packet;
    l.partial_sent = carried.partial_sent;
    l.joined = carried.joined;
    return true;
}
