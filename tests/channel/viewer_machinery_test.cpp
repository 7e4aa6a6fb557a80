// The viewers' machinery (viewer, air, timeline, pool) on the show's own
// recording, through a fake connection in place of a socket: whatever a send
// takes, and wherever the connection fills up (inside an escape sequence, on
// purpose), what a viewer receives is whole escape sequences, and once it
// reads again its screen is the air's. No channel process, no socket.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "channel/air.h"
#include "channel/event_loop.h"
#include "channel/timeline.h"
#include "channel/viewer.h"
#include "channel/viewer_pool.h"
#include "common/time_grid.h"
#include "replay/terminal_screen.h"

namespace {

// Follows the escape sequences of a byte stream and notes where the first
// one was cut short: a control inside it, ESC above all.
struct sequence_check {
    enum class at : uint8_t { text, escape, csi } state = at::text;
    size_t length = 0;  // bytes of the sequence in progress
    size_t offset = 0;
    size_t first_cut = SIZE_MAX;

    void feed(unsigned char byte) {
        if (state != at::text && (byte < 0x20 || byte >= 0x7f)) {
            if (first_cut == SIZE_MAX) first_cut = offset;
            state = at::text;
        }
        switch (state) {
        case at::text:
            if (byte == 0x1b) state = at::escape, length = 0;
            break;
        case at::escape: state = byte == '[' ? at::csi : at::text; break;
        case at::csi:
            if (byte >= 0x40) state = at::text;
            break;
        }
        ++length;
        ++offset;
    }
    bool inside() const { return state != at::text; }
};

// A connection whose sends take at most so many bytes each (0: a random
// number each time) and whose peer reads all it gets, until told to stop
// reading a few bytes into the next escape sequence.
struct fake_connection {
    size_t per_send = 0;
    std::mt19937 random{20270103};
    bool reading = true;
    size_t stop_into_sequence = 0;  // 0: keeps reading
    bool short_send = false;        // took less than offered: the transport waits for room
    bool closed = false;
    std::string received;
    sequence_check sequences;
    terminal_screen screen = blank_terminal_screen();
};

constexpr size_t FREE_ROOM = 64 * 1024;  // a socket's send buffer, empty

size_t fake_room(void* context) { return static_cast<fake_connection*>(context)->reading ? FREE_ROOM : 0; }

ptrdiff_t fake_send(void* context, const char* bytes, size_t length) {
    auto& c = *static_cast<fake_connection*>(context);
    size_t limit = c.per_send;
    if (limit == 0) limit = std::uniform_int_distribution<size_t>(1, 3000)(c.random);
    size_t taken = 0;
    while (c.reading && taken < length && taken < limit) {
        c.sequences.feed(static_cast<unsigned char>(bytes[taken]));
        ++taken;
        if (c.stop_into_sequence > 0 && c.sequences.inside() && c.sequences.length >= c.stop_into_sequence) {
            c.reading = false;
            c.stop_into_sequence = 0;
        }
    }
    c.received.append(bytes, taken);
    feed_terminal(c.screen, std::string_view(bytes, taken));
    if (taken < length) c.short_send = true;
    return ptrdiff_t(taken);
}

void fake_close(void* context) { static_cast<fake_connection*>(context)->closed = true; }

// The show up to its 60th picture of the song, then its ending: about three
// seconds of song, recorded in a few tens of milliseconds.
const timeline& short_show() {
    static const timeline* aired = [] {
        auto* t = new timeline;
        std::string error;
        if (!record_timeline(*t, error, 60)) ADD_FAILURE() << error;
        return t;
    }();
    return *aired;
}

struct air_step {
    int64_t airing;
    uint64_t position;
};

// What the event loop does for one viewer: the air moves, every viewer is
// served, housekeeping runs; the transport calls viewer_writable while a
// send took less than offered and the peer reads.
void step(fake_connection& c, viewer_id id, air_step at) {
    advance_air({at.airing, at.position});
    serve_all_viewers();
    viewers_housekeeping(monotonic_ms());
    for (int round = 0; round < 1'000'000 && c.reading && c.short_send; ++round) {
        c.short_send = false;
        viewer_writable(id);
    }
}

bool same_screen(const terminal_screen& a, const terminal_screen& b) {
    return a.cells == b.cells && a.row == b.row && a.column == b.column;
}

enum class moment { intro, song, ending, air_break, resized };
const char* moment_name(moment m) {
    switch (m) {
    case moment::intro: return "intro";
    case moment::song: return "song";
    case moment::ending: return "ending";
    case moment::air_break: return "break";
    case moment::resized: return "resized";
    }
    return "";
}

// The air's steps around a moment: where the viewer joins, from which step
// on its connection stops reading, from which step on it reads again, and
// when its window is made too small for the television and large again.
struct moment_plan {
    std::vector<air_step> steps;
    size_t stop_at = 0, resume_at = 0;
    size_t small_at = SIZE_MAX, large_at = SIZE_MAX;
};

moment_plan plan_for(moment m, const timeline& aired) {
    moment_plan plan;
    const size_t song = aired.song_first_event, last = aired.events.size() - 1;
    auto events = [&](int64_t airing, size_t from, size_t to) {
        for (size_t e = from; e <= to; ++e) plan.steps.push_back({airing, aired.events[e].frame});
    };
    switch (m) {
    case moment::intro:  // it falls behind while the television is typed, and starts again there
        events(1, song / 5, song / 5 + 40);
        plan.stop_at = 20;
        plan.resume_at = 35;
        events(1, song / 2, song / 2 + 10);
        break;
    case moment::song:  // from the end of the intro, behind in the song
        events(1, song - 10, song + 40);
        plan.stop_at = 15;
        plan.resume_at = 45;
        break;
    case moment::ending:  // behind before the ending, reading again in the break
        events(1, last - 30, last);
        plan.stop_at = 10;
        plan.resume_at = plan.steps.size() + 1;
        for (uint64_t s = 1; s <= 4; ++s) plan.steps.push_back({1, aired.show_frames + s * uint64_t(SAMPLE_RATE)});
        break;
    case moment::air_break:  // behind from the ending on, reading again in the next airing
        events(1, last - 10, last);
        plan.stop_at = plan.steps.size() - 1;
        for (uint64_t s = 1; s <= 4; ++s) plan.steps.push_back({1, aired.show_frames + s * uint64_t(SAMPLE_RATE)});
        plan.resume_at = plan.steps.size() + 3;
        events(2, 0, 30);
        break;
    case moment::resized:  // behind in the song, its window made small as it reads again, then large
        events(1, song + 5, song + 40);
        plan.stop_at = 5;
        plan.resume_at = plan.small_at = 15;
        plan.large_at = 25;
        break;
    }
    return plan;
}

// One viewer through the plan: a failure ends this case only.
void watch_through(const timeline& aired, size_t per_send, moment m, size_t stop_into_sequence) {
    const moment_plan plan = plan_for(m, aired);
    start_air(aired, 0);
    advance_air({plan.steps[0].airing, plan.steps[0].position});
    open_viewer_pool({4, 4});
    const uint64_t skips_before = current_viewer_counts().skips;

    fake_connection c;
    c.per_send = per_send;
    viewer_transport transport;
    transport.context = &c;
    transport.room = fake_room;
    transport.send = fake_send;
    transport.close = fake_close;
    const viewer_id id = open_viewer(transport, peer_address{});
    ASSERT_TRUE(viewer_id_valid(id));
    viewer_window(id, 80, 24);
    viewer_start(id);

    size_t resumed_with = 0;  // bytes received when it read again
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        if (i == plan.stop_at) c.stop_into_sequence = stop_into_sequence;
        if (i == plan.resume_at) {
            ASSERT_FALSE(c.reading) << "the connection never filled up inside a sequence";
            ASSERT_TRUE(c.sequences.inside());
            resumed_with = c.received.size();
            c.reading = true;
            // The new size may be read before the transport sees the room.
            if (i == plan.small_at) viewer_window(id, 40, 10);
            viewer_writable(id);  // room again
        }
        if (i == plan.large_at) {
            EXPECT_NE(c.received.find("40x10", resumed_with), std::string::npos) << "no line says the size needed";
            viewer_window(id, 80, 24);
        }
        step(c, id, plan.steps[i]);
        ASSERT_FALSE(c.closed);
        const bool too_small = i >= plan.small_at && i < plan.large_at;
        if (c.reading && c.stop_into_sequence == 0 && !too_small) {
            ASSERT_TRUE(same_screen(c.screen, air_screen()))
                << "step " << i << "\nviewer:\n" << screen_text(c.screen) << "air:\n" << screen_text(air_screen());
        }
    }
    ASSERT_GT(resumed_with, 0u);
    EXPECT_EQ(c.sequences.first_cut, SIZE_MAX)
        << "cut at byte " << c.sequences.first_cut << " of " << c.received.size() << ", read again at "
        << resumed_with << ": "
        << c.received.substr(c.sequences.first_cut - std::min<size_t>(c.sequences.first_cut, 12), 24);
    EXPECT_FALSE(c.sequences.inside());
    // It did skip ahead: counted, or drawn afresh.
    size_t redraws = 0;
    for (size_t at = c.received.find("\x1b[H\x1b[2J"); at != std::string::npos;
         at = c.received.find("\x1b[H\x1b[2J", at + 1))
        ++redraws;
    EXPECT_TRUE(current_viewer_counts().skips > skips_before || redraws > 1) << redraws << " redraws";
    end_all_viewers(nullptr);
    EXPECT_TRUE(c.closed);
}

TEST(ViewerMachinery, WholeSequencesAndTheAirsScreenWhateverTheConnectionTakes) {
    const timeline& aired = short_show();
    ASSERT_GT(aired.song_first_event, 100u);
    ASSERT_GT(aired.events.size(), aired.song_first_event + 50);
    size_t case_number = 0;
    for (const size_t per_send : {size_t(1), size_t(7), size_t(100), size_t(2048), size_t(0)}) {
        for (const moment m : {moment::intro, moment::song, moment::ending, moment::air_break, moment::resized}) {
            SCOPED_TRACE(std::string(moment_name(m)) + ", sends of " +
                         (per_send == 0 ? std::string("random sizes") : std::to_string(per_send)));
            // It stops reading after the ESC, the '[' or the first byte after them.
            watch_through(aired, per_send, m, 1 + ++case_number % 3);
        }
    }
}

// The caption line: off until the viewer presses c, then the number said at
// the air position on the line below the television, written between whole
// events with the cursor put back where the show left it; blank between the
// words and once turned off; never in a window without a row for it.
constexpr char CAPTION_LINE[] = "\x1b[20;1H\x1b[2K";

struct caption_segment {
    size_t at = 0, length = 0;
    std::string text;
    int row = 0, column = 0;  // where it puts the cursor back, from 1
};

// The caption lines in what a viewer received, each up to the move that
// ends it.
std::vector<caption_segment> caption_segments(const std::string& received) {
    std::vector<caption_segment> found;
    for (size_t at = received.find(CAPTION_LINE); at != std::string::npos; at = received.find(CAPTION_LINE, at + 1)) {
        caption_segment s;
        s.at = at;
        const size_t text_start = at + sizeof CAPTION_LINE - 1;
        const size_t move = received.find("\x1b[", text_start);
        const size_t end = received.find('H', move);
        if (move == std::string::npos || end == std::string::npos) break;
        s.text = received.substr(text_start, move - text_start);
        std::sscanf(received.c_str() + move, "\x1b[%d;%dH", &s.row, &s.column);
        s.length = end + 1 - at;
        found.push_back(s);
    }
    return found;
}

TEST(ViewerMachinery, TheCaptionLineSaysTheNumberOnlyWhenAskedAndWhereThereIsRoom) {
    const timeline& aired = short_show();
    const caption_track track = countdown_captions(aired.song_frame, aired.show_frames, 28800);
    ASSERT_GE(track.count, 1);
    const uint64_t until = track.cues[0].end_frame + SAMPLE_RATE / 2;
    ASSERT_LT(until, aired.show_frames) << "the short show lasts past its first number";
    set_air_captions(&track);
    const uint64_t said = track.cues[0].start_frame, said_end = track.cues[0].end_frame;
    const struct {
        const char* name;
        int rows;
        bool asked;
        bool off_in_the_word;  // c again while the number is said
        size_t per_send;
    } cases[] = {{"off by default", 24, false, false, 0},
                 {"on with c", 24, true, false, 0},
                 {"on with c, sends of 7 bytes", 24, true, false, 7},
                 {"on with c, off again in the word", 24, true, true, 0},
                 {"on with c in a window of 19 rows", 19, true, false, 0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const size_t from = aired.song_first_event - 5;
        start_air(aired, 0);
        advance_air({1, aired.events[from].frame});
        open_viewer_pool({4, 4});
        fake_connection c;
        c.per_send = t.per_send;
        const viewer_transport transport{&c, fake_room, fake_send, fake_close};
        const viewer_id id = open_viewer(transport, peer_address{});
        viewer_window(id, 80, t.rows);
        viewer_start(id);
        if (t.asked) viewer_keys(id, reinterpret_cast<const unsigned char*>("c"), 1);
        size_t before_the_end = 0;  // bytes received before the word's end aired
        bool turned_off = false;
        for (size_t e = from; e < aired.events.size() && aired.events[e].frame < until; ++e) {
            const uint64_t frame = aired.events[e].frame;
            if (t.off_in_the_word && !turned_off && frame > (said + said_end) / 2) {
                viewer_keys(id, reinterpret_cast<const unsigned char*>("c"), 1);
                turned_off = true;
            }
            if (frame < said_end) before_the_end = c.received.size();
            step(c, id, {1, frame});
        }

        const std::vector<caption_segment> lines = caption_segments(c.received);
        if (!t.asked || t.rows < 20) {
            EXPECT_TRUE(lines.empty()) << lines.size() << " caption lines";
        } else {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0].text, "99 (ninety-nine)") << "the first number, as it is said";
            EXPECT_EQ(lines[1].text, "") << "then blank";
            if (t.off_in_the_word) {
                EXPECT_LT(lines[1].at, before_the_end) << "blank at once when turned off";
            } else {
                EXPECT_GE(lines[1].at, before_the_end) << "blank once the word is said, not before";
            }
        }
        // Without the caption lines the stream is the show's, whole, and
        // each line puts the cursor back where the show had it.
        terminal_screen screen = blank_terminal_screen();
        size_t done = 0;
        for (const caption_segment& s : lines) {
            feed_terminal(screen, std::string_view(c.received).substr(done, s.at - done));
            EXPECT_EQ(screen.state, terminal_screen::parse_state::ground) << "a caption line inside a sequence";
            EXPECT_EQ(s.row, screen.row + 1);
            EXPECT_EQ(s.column, screen.column + 1);
            done = s.at + s.length;
        }
        feed_terminal(screen, std::string_view(c.received).substr(done));
        EXPECT_TRUE(same_screen(screen, air_screen())) << "viewer:\n" << screen_text(screen) << "air:\n"
                                                       << screen_text(air_screen());
        EXPECT_EQ(c.sequences.first_cut, SIZE_MAX);
        end_all_viewers(nullptr);
    }
    set_air_captions(nullptr);
}

}  // namespace
