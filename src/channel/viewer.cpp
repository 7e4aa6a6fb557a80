// The viewers: one record each in a pool made at start-up for the most
// viewers allowed. A viewer holds no pictures of its own, only how far into
// the aired stream it has been sent; all viewers share the stream and the
// redraw. The one buffer a viewer can hold is the rest of a redraw its
// connection took only part of, in a block of fixed size.
//
// Each event loop has a pool of its own (its viewers are its connections'),
// served from its own air; what the loops share is only what the limits and
// the counts need: the number of viewers and the table per address, under
// one lock taken at joins and leaves, and each loop's counts, which only
// that loop writes and anyone may read.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "channel/address_counts.h"
#include "channel/air.h"
#include "channel/event_loop.h"
#include "channel/event_loops.h"
#include "channel/viewer.h"
#include "channel/viewer_pool.h"
#include "common/television_layout.h"
#include "common/time_grid.h"

namespace {

enum class viewer_phase : uint8_t { free, waiting, too_small, watching };

constexpr size_t CARRY_BYTES = 2048;
constexpr int32_t NO_CARRY = -1;
static_assert(MAX_REDRAW_BYTES <= CARRY_BYTES, "the rest of a redraw must fit a carry block");
static_assert(VIEWER_OWED_BYTES <= CARRY_BYTES, "what a carried viewer is owed must fit a carry block");
constexpr int KEY_ESCAPE = 27, KEY_CTRL_C = 3;
// Half a second of sound: far more than a turn of the loop takes, even with
// a large audience.
constexpr uint64_t HELD_UP_FRAMES = SAMPLE_RATE / 2;
// The caption line, for viewers who turn it on with c: below the television
// and below the line where the show leaves the cursor, so only in a window
// with that many rows. The break's line takes the same row when no number
// is said.
constexpr int CAPTION_ROW = BREAK_LINE_ROW;
constexpr int16_t CAPTION_NONE = -1;  // the line is blank

struct viewer {
    uint32_t generation = 0;
    viewer_phase phase = viewer_phase::free;
    bool started = false;
    bool needs_redraw = false;
    bool lagging = false;      // its connection was full: it skips ahead
    bool waiting_room = false;  // a skip is waiting for room, counted once
    bool size_line_due = false;  // too small: the line saying so waits for what was begun
    bool captions_on = false;
    int16_t caption_shown = CAPTION_NONE;  // the cue on the caption line
    int columns = 0, rows = 0;
    viewer_transport transport;
    peer_address address;  // as the per-address limit counts it
    int64_t airing = 0;
    size_t next_event = 0;  // the first event not sent whole
    uint32_t sent_end = 0;  // bytes of the stream sent
    int32_t carry = -1;     // block holding the rest of a redraw, or NO_CARRY
    uint16_t carry_from = 0, carry_to = 0;
    int64_t last_taken_ms = 0;
    int64_t break_line_airing = INT64_MIN;  // the airing whose break was told how to hear the sound
};

// Set on the first loop before the others start; read-only after.
viewer_limits limits;
std::string break_line;  // below the television in the break; empty: none

// The limits across loops.
std::mutex admission;
uint32_t admitted = 0;  // viewers of every loop, under the lock

// One loop's counts: written by that loop only, read by the status line and
// the metrics on another.
struct alignas(64) loop_counts {
    std::atomic<uint32_t> viewers{0};
    std::atomic<uint64_t> joins{0}, leaves{0}, refused_full{0}, refused_per_address{0}, skips{0}, bytes_sent{0};
};
loop_counts counts_of_loop[MAX_EVENT_LOOPS];

// The writer is the only one: no locked instruction needed.
template <typename Number>
void count_up(std::atomic<Number>& count, Number by = 1) {
    count.store(count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}
loop_counts& own_counts() { return counts_of_loop[this_event_loop()]; }

thread_local std::vector<viewer> pool;
thread_local std::vector<uint32_t> free_slots;
thread_local uint32_t slots_used = 0;  // slots below this have been used at least once

thread_local std::vector<std::array<char, CARRY_BYTES>> carry_blocks;
thread_local std::vector<int32_t> free_carry_blocks;

constexpr char ADDRESS_FULL_LINE[] = "beertv-channel: too many viewers from your address\r\n";
constexpr char GOODBYE_LINE[] = "beertv-channel: thanks for watching\r\n";

// A window of unknown size (0 x 0) is taken for a terminal of the usual size.
bool window_takes_television(const viewer& v) {
    return (v.columns == 0 && v.rows == 0) || television_fits(v.columns, v.rows);
}

viewer* find(viewer_id id) {
    if (id.index >= pool.size()) return nullptr;
    viewer& v = pool[id.index];
    if (v.phase == viewer_phase::free || v.generation != id.generation) return nullptr;
    return &v;
}

// The number of bytes taken, or -1 when the connection broke.
ptrdiff_t send_bytes(viewer& v, const char* bytes, size_t length) {
    if (length == 0) return 0;
    const ptrdiff_t n = v.transport.send(v.transport.context, bytes, length);
    if (n > 0) {
        count_up(own_counts().bytes_sent, uint64_t(n));
        v.last_taken_ms = monotonic_ms();
    }
    return n;
}

void release_carry(viewer& v) {
    if (v.carry >= 0) free_carry_blocks.push_back(v.carry);
    v.carry = -1;
}

void keep_carry(viewer& v, const char* bytes, size_t length) {
    if (free_carry_blocks.empty()) {
        carry_blocks.emplace_back();
        free_carry_blocks.push_back(int32_t(carry_blocks.size() - 1));
    }
    v.carry = free_carry_blocks.back();
    free_carry_blocks.pop_back();
    std::memcpy(carry_blocks[size_t(v.carry)].data(), bytes, length);
    v.carry_from = 0;
    v.carry_to = uint16_t(length);
}

// The bytes of the event begun that have not gone out; 0 between events.
uint32_t rest_of_begun_event(const viewer& v) {
    const timeline& aired = aired_timeline();
    if (v.next_event >= aired.events.size() || v.sent_end == aired.start_of(v.next_event)) return 0;
    return aired.events[v.next_event].end - v.sent_end;
}

void close_viewer(viewer& v, const char* line) {
    // The line follows whole sequences only: after the rest of an event
    // begun, if the connection takes it at once.
    if (line != nullptr && v.carry < 0 && rest_of_begun_event(v) > 0) {
        const uint32_t rest = rest_of_begun_event(v);
        if (send_bytes(v, aired_timeline().stream.data() + v.sent_end, rest) == ptrdiff_t(rest)) v.sent_end += rest;
    }
    if (line != nullptr && v.carry < 0 && rest_of_begun_event(v) == 0) {
        std::string text;
        // Below the television, wherever the cursor was.
        if (v.phase == viewer_phase::watching && v.caption_shown != CAPTION_NONE)
            text = "\x1b[" + std::to_string(CAPTION_ROW) + ";1H\x1b[2K";
        if (v.phase == viewer_phase::watching) text += "\x1b[" + std::to_string(TELEVISION_ROWS) + ";1H\r\n";
        text += line;
        send_bytes(v, text.data(), text.size());
    }
    release_carry(v);
    const viewer_transport transport = v.transport;
    {
        std::lock_guard<std::mutex> hold(admission);
        uncount_viewer_from(v.address);
        --admitted;
    }
    v.phase = viewer_phase::free;
    ++v.generation;
    loop_counts& counts = own_counts();
    count_up(counts.viewers, uint32_t(-1));
    count_up(counts.leaves);
    free_slots.push_back(uint32_t(&v - pool.data()));
    transport.close(transport.context);
}

void mark_skip(viewer& v) {
    if (!v.waiting_room) count_up(own_counts().skips);
    v.waiting_room = true;
}

// A connection that broke while it was being served.
void drop_broken(viewer& v) { close_viewer(v, nullptr); }

// False when the viewer was closed.
bool send_redraw(viewer& v) {
    const std::string& redraw = air_redraw();
    if (v.transport.room(v.transport.context) < redraw.size()) {
        mark_skip(v);
        return true;
    }
    const ptrdiff_t n = send_bytes(v, redraw.data(), redraw.size());
    if (n < 0) {
        drop_broken(v);
        return false;
    }
    if (size_t(n) < redraw.size()) keep_carry(v, redraw.data() + n, redraw.size() - size_t(n));
    v.airing = air_airing();
    v.next_event = air_events_due();
    v.sent_end = air_due_end();
    v.caption_shown = CAPTION_NONE;  // the redraw cleared the whole window
    v.needs_redraw = false;
    v.lagging = false;
    v.waiting_room = false;
    return true;
}

// Sends the stream from where the viewer is up to `end`; false when closed.
bool send_stream(viewer& v, uint32_t end) {
    const timeline& aired = aired_timeline();
    const ptrdiff_t n = send_bytes(v, aired.stream.data() + v.sent_end, end - v.sent_end);
    if (n < 0) {
        drop_broken(v);
        return false;
    }
    v.sent_end += uint32_t(n);
    while (v.next_event < aired.events.size() && aired.events[v.next_event].end <= v.sent_end) ++v.next_event;
    if (v.sent_end < end) v.lagging = true;
    return true;
}

// The event begun goes out whole before anything else does (a skip, a
// redraw, the size line), or its escape sequence would be cut. False while
// some of it is left, or when the viewer was closed.
bool finish_begun_event(viewer& v) {
    const uint32_t rest = rest_of_begun_event(v);
    if (rest == 0) return true;
    return send_stream(v, v.sent_end + rest) && rest_of_begun_event(v) == 0;
}

// The rest of a redraw or of the size line goes out first. False while
// some of it is left, or when the viewer was closed.
bool send_carry(viewer& v) {
    if (v.carry < 0) return true;
    const char* block = carry_blocks[size_t(v.carry)].data();
    const ptrdiff_t n = send_bytes(v, block + v.carry_from, size_t(v.carry_to - v.carry_from));
    if (n < 0) {
        drop_broken(v);
        return false;
    }
    v.carry_from = uint16_t(v.carry_from + n);
    if (v.carry_from < v.carry_to) return false;
    release_carry(v);
    return true;
}

// In two short lines, so that even a window 40 columns wide shows them
// whole; after what was begun, and its rest kept like a redraw's.
void say_size_needed(viewer& v) {
    if (!send_carry(v) || !v.size_line_due || !finish_begun_event(v)) return;
    const std::string text = "\x1b[H\x1b[2Jthe window is " + std::to_string(v.columns) + "x" + std::to_string(v.rows) +
                             ";\r\nthe television needs " + std::to_string(TELEVISION_COLUMNS) + "x" +
                             std::to_string(TELEVISION_ROWS) + "\r\n";
    const ptrdiff_t n = send_bytes(v, text.data(), text.size());
    if (n < 0) return close_viewer(v, nullptr);
    v.size_line_due = false;
    if (size_t(n) < text.size()) keep_carry(v, text.data() + n, text.size() - size_t(n));
}

bool caption_room(const viewer& v) { return (v.columns == 0 && v.rows == 0) || v.rows >= CAPTION_ROW; }

// The caption line brought up to the air position, for a viewer that has
// all that is due: written between whole events, and the cursor put back
// where the show left it (the air's screen is the viewer's then), so the
// show's stream goes on as if the line were not there.
void show_caption(viewer& v) {
    if (!caption_room(v)) return;
    const int16_t wanted = v.captions_on ? int16_t(air_caption_index()) : CAPTION_NONE;
    if (wanted == v.caption_shown) return;
    const terminal_screen& air = air_screen();
    // Moved back, the cursor would forget the wrap its next character makes.
    if (air.wrap_pending || v.carry != NO_CARRY || v.sent_end != air_due_end() || v.airing != air_airing()) return;
    std::string text = "\x1b[" + std::to_string(CAPTION_ROW) + ";1H\x1b[2K";
    if (wanted != CAPTION_NONE) text += caption_text(air_caption(wanted).number);
    text += "\x1b[" + std::to_string(air.row + 1) + ";" + std::to_string(air.column + 1) + "H";
    if (v.transport.room(v.transport.context) < text.size()) return;  // next time
    const ptrdiff_t n = send_bytes(v, text.data(), text.size());
    if (n < 0) return drop_broken(v);
    v.caption_shown = wanted;
    // Less than the room promised: the rest goes out first.
    if (size_t(n) < text.size()) keep_carry(v, text.data() + n, text.size() - size_t(n));
}

void serve(viewer& v) {
    if (v.phase == viewer_phase::too_small) return say_size_needed(v);
    if (v.phase != viewer_phase::watching) return;
    if (!send_carry(v)) return;
    if (v.airing != air_airing()) v.needs_redraw = true;
    if (v.needs_redraw) {
        if (!finish_begun_event(v) || !send_redraw(v) || v.needs_redraw || v.carry != NO_CARRY) return;
    }
    const timeline& aired = aired_timeline();
    const uint32_t due_end = air_due_end();
    if (v.sent_end >= due_end) {
        v.lagging = false;
        v.last_taken_ms = monotonic_ms();
        show_caption(v);
        return;
    }
    // The air moved on by more than a moment since the viewer's next picture
    // (the channel itself was stopped, or held up): it goes straight to the
    // air position as a viewer that fell behind does, not through what it missed.
    if (air_current_position() - aired.events[v.next_event].frame > HELD_UP_FRAMES) v.lagging = true;
    if (v.lagging) {
        if (!finish_begun_event(v)) return;
        const size_t newest = air_events_due() - 1;
        if (v.next_event < newest) {
            if (v.next_event >= aired.song_first_event) {
                // The frame is complete on its screen: the newest picture repaints all there is.
                v.next_event = newest;
                v.sent_end = aired.start_of(newest);
                mark_skip(v);  // counted once while it stays behind
            } else {
                v.needs_redraw = true;
                send_redraw(v);
                return;
            }
        }
    }
    const bool was_lagging = v.lagging;
    v.lagging = false;
    if (!send_stream(v, due_end)) return;
    if (was_lagging && !v.lagging) v.waiting_room = false;
    show_caption(v);
}

void start_watching(viewer& v) {
    if (!window_takes_television(v)) {
        v.phase = viewer_phase::too_small;
        v.size_line_due = true;
        say_size_needed(v);
        return;
    }
    v.phase = viewer_phase::watching;
    v.needs_redraw = true;
    v.last_taken_ms = monotonic_ms();
    serve(v);
}

}  // namespace

void open_viewer_pool(const viewer_limits& new_limits) {
    limits = new_limits;
    admitted = 0;
    open_address_counts(limits.max_viewers);
    join_viewer_pool();
}

// Each loop's pool has room for all: the loop given a connection is chosen
// before its viewer is, and the limit is the one across loops.
void join_viewer_pool() {
    pool.assign(limits.max_viewers, {});
    free_slots.clear();
    for (uint32_t i = limits.max_viewers; i > 0; --i) free_slots.push_back(i - 1);
    slots_used = 0;
}

bool viewer_id_valid(viewer_id id) { return id.index != UINT32_MAX; }

viewer_id open_viewer(const viewer_transport& transport, const peer_address& peer) {
    const peer_address address = counted_address(peer, limits.ipv6_prefix_bits);
    const char* refusal = nullptr;
    {
        std::lock_guard<std::mutex> hold(admission);
        if (admitted >= limits.max_viewers || free_slots.empty())
            refusal = CHANNEL_FULL_LINE;
        else if (viewers_from(address) >= limits.viewers_per_address)
            refusal = ADDRESS_FULL_LINE;
        if (refusal == nullptr) {
            count_viewer_from(address);
            ++admitted;
        }
    }
    loop_counts& counts = own_counts();
    if (refusal != nullptr) {
        count_up(refusal == CHANNEL_FULL_LINE ? counts.refused_full : counts.refused_per_address);
        transport.send(transport.context, refusal, std::strlen(refusal));
        transport.close(transport.context);
        return {};
    }
    const uint32_t index = free_slots.back();
    free_slots.pop_back();
    slots_used = std::max(slots_used, index + 1);
    viewer& v = pool[index];
    const uint32_t generation = v.generation;
    v = {};
    v.generation = generation;
    v.phase = viewer_phase::waiting;
    v.transport = transport;
    v.address = address;
    v.last_taken_ms = monotonic_ms();
    count_up(counts.viewers);
    count_up(counts.joins);
    return {index, generation};
}

void count_refused_viewer() { count_up(own_counts().refused_full); }

void viewer_window(viewer_id id, int columns, int rows) {
    viewer* v = find(id);
    if (v == nullptr) return;
    const bool changed = v->columns != columns || v->rows != rows;
    v->columns = columns;
    v->rows = rows;
    if (!v->started || !changed) return;
    if (!window_takes_television(*v)) {
        v->phase = viewer_phase::too_small;
        v->size_line_due = true;
        say_size_needed(*v);
        return;
    }
    // A window that changed may have moved or wrapped what was on it.
    v->phase = viewer_phase::watching;
    v->needs_redraw = true;
    serve(*v);
}

void viewer_start(viewer_id id) {
    viewer* v = find(id);
    if (v == nullptr || v->started) return;
    v->started = true;
    start_watching(*v);
}

void viewer_keys(viewer_id id, const unsigned char* bytes, size_t length) {
    viewer* v = find(id);
    if (v == nullptr) return;
    bool toggled = false;
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == KEY_ESCAPE || bytes[i] == 'q' || bytes[i] == KEY_CTRL_C) return close_viewer(*v, GOODBYE_LINE);
        if (bytes[i] == 'c' || bytes[i] == 'C') {
            v->captions_on = !v->captions_on;
            toggled = true;
        }
    }
    if (toggled && v->phase == viewer_phase::watching) serve(*v);
}

void viewer_writable(viewer_id id) {
    if (viewer* v = find(id)) serve(*v);
}

void viewer_gone(viewer_id id) {
    if (viewer* v = find(id)) close_viewer(*v, nullptr);
}

void serve_all_viewers() {
    // Built before the viewers share it.
    air_redraw();
    for (uint32_t i = 0; i < slots_used; ++i)
        if (pool[i].phase == viewer_phase::watching) serve(pool[i]);
}

// In the break, once the ending is out: the line below the television, on
// a row of its own under the show's, the cursor put back where the show
// left it. The next airing's redraw clears it.
void tell_break_line(viewer& v) {
    const timeline& aired = aired_timeline();
    if (break_line.empty() || v.break_line_airing == v.airing || air_events_due() < aired.events.size() ||
        v.sent_end < aired.stream.size())
        return;
    if (v.transport.room(v.transport.context) < break_line.size()) return;
    if (send_bytes(v, break_line.data(), break_line.size()) < 0) return close_viewer(v, nullptr);
    v.break_line_airing = v.airing;
}

void viewers_housekeeping(int64_t now_ms) {
    const uint32_t due_end = air_due_end();
    for (uint32_t i = 0; i < slots_used; ++i) {
        viewer& v = pool[i];
        if (v.phase != viewer_phase::watching) continue;
        const bool behind = v.carry >= 0 || v.needs_redraw || v.sent_end < due_end || v.airing != air_airing();
        if (!behind) {
            v.last_taken_ms = now_ms;
            tell_break_line(v);
            continue;
        }
        if (now_ms - v.last_taken_ms > STUCK_VIEWER_MS) {
            close_viewer(v, nullptr);
            continue;
        }
        // In the break nothing airs: a viewer waiting for room is tried here.
        serve(v);
    }
}

void set_break_line(std::string_view line) {
    break_line.clear();
    if (line.empty()) return;
    // Saved and put back with the DEC pair, apart from the show's own corner.
    break_line = "\x1b" "7\x1b[" + std::to_string(BREAK_LINE_ROW) + ";1H\x1b[2K" + std::string(line) + "\x1b" "8";
}

void end_all_viewers(const char* line) {
    for (uint32_t i = 0; i < slots_used; ++i)
        if (pool[i].phase != viewer_phase::free) close_viewer(pool[i], line);
}

viewer_counts current_viewer_counts() {
    viewer_counts c;
    for (const loop_counts& counts : counts_of_loop) {
        c.viewers += counts.viewers.load(std::memory_order_relaxed);
        c.joins += counts.joins.load(std::memory_order_relaxed);
        c.leaves += counts.leaves.load(std::memory_order_relaxed);
        c.refused_full += counts.refused_full.load(std::memory_order_relaxed);
        c.refused_per_address += counts.refused_per_address.load(std::memory_order_relaxed);
        c.skips += counts.skips.load(std::memory_order_relaxed);
        c.bytes_sent += counts.bytes_sent.load(std::memory_order_relaxed);
    }
    c.refusals = c.refused_full + c.refused_per_address;
    return c;
}

bool carry_viewer(viewer_id id, carried_viewer& carried) {
    viewer* v = find(id);
    if (v == nullptr) return false;
    carried = {};
    carried.columns = v->columns;
    carried.rows = v->rows;
    carried.started = v->started;
    const char* owed = nullptr;
    size_t length = 0;
    if (v->carry >= 0) {
        owed = carry_blocks[size_t(v->carry)].data() + v->carry_from;
        length = size_t(v->carry_to - v->carry_from);
    } else if (const uint32_t rest = rest_of_begun_event(*v); rest > 0) {
        owed = aired_timeline().stream.data() + v->sent_end;
        length = rest;
    }
    // An event's rest too long to carry is cut: the redraw that follows
    // begins with ESC, which ends any sequence cut short.
    length = std::min(length, VIEWER_OWED_BYTES);
    if (length > 0) std::memcpy(carried.owed, owed, length);
    carried.owed_length = uint16_t(length);
    return true;
}

viewer_id adopt_viewer(const viewer_transport& transport, const peer_address& address, const carried_viewer& carried) {
    const viewer_id id = open_viewer(transport, address);
    viewer* v = find(id);
    if (v == nullptr) return id;
    v->columns = carried.columns;
    v->rows = carried.rows;
    if (carried.owed_length > 0) keep_carry(*v, carried.owed, std::min<size_t>(carried.owed_length, VIEWER_OWED_BYTES));
    if (carried.started) viewer_start(id);
    return id;
}

void forget_viewer(viewer_id id) {
    if (viewer* v = find(id)) close_viewer(*v, nullptr);
}
