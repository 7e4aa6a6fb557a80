// The channel's parts on their own: the telnet state machine, the
// per-address table, the air's clock, the timeline made from a recording.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "channel/address_counts.h"
#include "channel/air.h"
#include "channel/http_request.h"
#include "channel/telnet_protocol.h"
#include "channel/timeline.h"
#include "schedule/air_schedule.h"
#include "replay/asciicast.h"
#include "support/temp_directory.h"

namespace {

// One input and all that must come of it by its end, however it was cut: keys and replies are
// joined over the chunks, and the flags say whether a thing was seen at least once.
struct telnet_case {
    const char* name;
    std::string input;
    std::string keys;
    int columns = -1, rows = -1;  // -1: no window told
    std::string replies;
    bool interrupt = false;
    bool window_refused = false;
};

// Feeds the bytes to one parser in pieces, so a command cut in two can only be understood from the
// state the parser keeps between calls. Keys and replies are appended to the caller's strings; the
// returned value carries only the window and the flags.
telnet_input read_all(telnet_parser& parser, const std::string& bytes, size_t chunk, std::string& keys,
                      std::string& replies) {
    telnet_input last;
    telnet_input seen;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const std::string part = bytes.substr(at, chunk);
        // Emptied before each call, so that what is added up below comes from this chunk alone.
        last = {};
        read_telnet(parser, reinterpret_cast<const unsigned char*>(part.data()), part.size(), last);
        keys.append(reinterpret_cast<const char*>(last.keys.data()), last.key_count);
        replies.append(reinterpret_cast<const char*>(last.replies.data()), last.reply_length);
        // Copied only when this chunk told a size: a later chunk without one must not wipe the
        // size already seen. Of several sizes the last one stays.
        if (last.window_told) seen.window_told = true, seen.columns = last.columns, seen.rows = last.rows;
        seen.interrupt |= last.interrupt;
        seen.window_refused |= last.window_refused;
    }
    return seen;
}

// Telnet's byte 255, which begins each command and is doubled when it is meant as data. It is a
// std::string because two bare literals cannot be joined with +.
const std::string IAC = "\xff";

TEST(TelnetParser, ReadsKeysWindowsAndCommandsWhereverTheChunksEnd) {
    // Inputs holding zero bytes are built with a length, as a bare literal would end at the first
    // zero. The window is two 16-bit numbers, high byte first: 00 50 00 18 is 80 by 24, and 00 ff
    // ff 00 30 is 255 by 48 once the doubled byte is undone. "\xf0" and "after" are separate
    // literals because the a would otherwise be read as another hex digit of the escape.
    const std::vector<telnet_case> cases = {
        {"plain keys", "ab\x1b", "ab\x1b", -1, -1, ""},
        {"a doubled IAC is the byte 255", "x" + IAC + IAC + "y", "x\xffy", -1, -1, ""},
        {"window size", IAC + "\xfa\x1f" + std::string("\x00\x50\x00\x18", 4) + IAC + "\xf0", "", 80, 24, ""},
        {"window size with an escaped 255",
         IAC + "\xfa\x1f" + std::string("\x00", 1) + IAC + IAC + std::string("\x00\x30", 2) + IAC + "\xf0", "", 255, 48, ""},
        {"the answer to DO NAWS, then keys", IAC + "\xfb\x1f" + "k", "k", -1, -1, ""},
        {"an offered option is refused once", IAC + "\xfb\x18" + IAC + "\xfb\x18" + "z", "z", -1, -1, IAC + "\xfe\x18"},
        {"a requested option is refused once", IAC + "\xfd\x22" + IAC + "\xfd\x22", "", -1, -1, IAC + "\xfc\x22"},
        {"an option offered and requested is refused both ways",
         IAC + "\xfb\x18" + IAC + "\xfd\x18" + IAC + "\xfb\x18" + IAC + "\xfd\x18", "", -1, -1,
         IAC + "\xfe\x18" + IAC + "\xfc\x18"},
        {"an option requested and offered is refused both ways", IAC + "\xfd\x05" + IAC + "\xfb\x05", "", -1, -1,
         IAC + "\xfc\x05" + IAC + "\xfe\x05"},
        {"echo and go-ahead were offered: no answer", IAC + "\xfd\x01" + IAC + "\xfd\x03", "", -1, -1, ""},
        {"interrupt", IAC + "\xf4", "", -1, -1, "", true},
        {"no window size will come", IAC + "\xfc\x1f", "", -1, -1, "", false, true},
        {"a long subnegotiation is no window size",
         IAC + "\xfa\x1f" + std::string(5000, 'a') + IAC + "\xf0" + "after", "after", -1, -1, ""},
        {"a subnegotiation of another option", IAC + "\xfa\x18" + std::string(1, '\0') + "xterm" + IAC + "\xf0" + "k", "k", -1, -1, ""},
        {"a command cuts a subnegotiation short", IAC + std::string("\xfa\x1f\x00\x50", 4) + IAC + "\xf1" + "k", "k", -1, -1, ""},
    };
    for (const telnet_case& c : cases) {
        // Chunks of 1 cut each command at every possible place, and chunks of 3 cut a window size
        // in its middle. At 512 the short inputs arrive whole, while the subnegotiation of 5000
        // bytes still spans several calls.
        for (size_t chunk : {size_t(1), size_t(3), size_t(512)}) {
            // A new parser for each pass: refusals are given once per parser, so one used before
            // would leave the replies of the next pass empty.
            telnet_parser parser;
            std::string keys, replies;
            const telnet_input seen = read_all(parser, c.input, chunk, keys, replies);
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            EXPECT_EQ(keys, c.keys);
            EXPECT_EQ(replies, c.replies);
            // The size is compared only where one was expected; elsewhere it is enough that none
            // was told.
            EXPECT_EQ(seen.window_told, c.columns >= 0);
            if (c.columns >= 0) {
                EXPECT_EQ(seen.columns, c.columns);
                EXPECT_EQ(seen.rows, c.rows);
            }
            EXPECT_EQ(seen.interrupt, c.interrupt);
            EXPECT_EQ(seen.window_refused, c.window_refused);
        }
    }
}

// No input makes the parser answer without end: at most one refusal per
// option and verb, whatever comes.
TEST(TelnetParser, AnswersAtMostOncePerOptionWhateverComes) {
    // A fixed seed, so that a failure can be repeated with the same bytes.
    std::mt19937 random(20);
    telnet_parser parser;
    std::string keys, replies;
    std::string flood;
    // All four verbs for all 256 options, 20 times over: 61,440 bytes of well-formed commands. A
    // parser that forgot what it had refused would answer again in each round.
    for (int round = 0; round < 20; ++round)
        for (int option = 0; option < 256; ++option)
            for (char verb : {'\xfb', '\xfd', '\xfc', '\xfe'}) flood += IAC + verb + char(option);
    std::uniform_int_distribution<int> byte(0, 255);
    // Random bytes follow on the same parser, so broken commands and unfinished subnegotiations
    // meet refusals already remembered.
    for (int i = 0; i < 200000; ++i) flood += char(byte(random));
    read_all(parser, flood, 512, keys, replies);
    // Two refusing verbs, 256 options and 3 bytes for each refusal make 1536 bytes, however long
    // the flood. The keys are bounded by the input, since no key may be made up.
    EXPECT_LE(replies.size(), 2u * 256u * 3u);
    EXPECT_LE(keys.size(), flood.size());
}

// A random run of arrivals and departures, checked at each step against a plain std::map that
// keeps the same counts.
TEST(AddressCounts, CountEveryAddressThroughCollisionsAndRemovals) {
    open_address_counts(64);
    std::map<int, uint32_t> expected;
    std::mt19937 random(7);
    // Spreads n over the last two bytes. With n below 100 the addresses differ in the last byte
    // alone.
    auto address = [](int n) {
        peer_address a;
        a.bytes[15] = uint8_t(n);
        a.bytes[14] = uint8_t(n >> 8);
        return a;
    };
    for (int step = 0; step < 20000; ++step) {
        const int n = int(random() % 100);
        uint32_t total = 0;
        for (auto& [k, v] : expected) total += v;
        // Never more than 64 viewers at once, the number the table was opened for. When the coin
        // says remove, or the table is full, a viewer leaves only if this address has one, so a
        // count is never taken below zero.
        if (random() % 2 == 0 && total < 64) {
            count_viewer_from(address(n));
            ++expected[n];
        } else if (expected[n] > 0) {
            uncount_viewer_from(address(n));
            --expected[n];
        }
        // The address looked up is drawn apart from the one just changed, so a removal that loses
        // or spoils another address's entry is noticed too.
        const int probe = int(random() % 100);
        ASSERT_EQ(viewers_from(address(probe)), expected[probe]) << "step " << step;
    }
}

TEST(AirClock, NumbersTheAiringsAndAgreesWithTheSchedule) {
    const uint64_t period = air_period_frames(44100 * 30);  // a 30 s show and its break: 40 s
    struct moment_case {
        int64_t seconds, nanoseconds;
        int64_t airing;
        uint64_t position;
    };
    // The first airing starts at second 1000. For 1085.5 s, 85.5 s have passed: two periods of 40
    // s and 5.5 s more, so airing 2 at frame 242,550. Frames round down, so a nanosecond before
    // 1040 is still the last frame of airing 0. Before the start, airings count downwards while
    // positions still run forwards: 999 is 39 s into airing -1.
    const std::vector<moment_case> cases = {
        {1000, 0, 0, 0},
        {1039, 999'999'999, 0, 40 * 44100 - 1},
        {1040, 0, 1, 0},
        {1085, 500'000'000, 2, 5 * 44100 + 22050},
        {999, 0, -1, 39 * 44100},
        {1000 - 40 * 1000, 0, -1000, 0},
    };
    for (const moment_case& c : cases) {
        const air_moment m = air_moment_at(c.seconds, c.nanoseconds, 1000, period);
        EXPECT_EQ(m.airing, c.airing) << c.seconds;
        EXPECT_EQ(m.position, c.position) << c.seconds;
        // The two functions must give the same position for the same moment.
        EXPECT_EQ(m.position, air_position(c.seconds, c.nanoseconds, 1000, period));
    }
}

// The real show's period is 757.52 s, not a whole number of seconds: the
// seconds and their fraction each stay below it, but their sum passes it for
// the last 0.48 s of every second that holds a wrap.
TEST(AirClock, WrapsWhereAPeriodOfNoWholeSecondsEnds) {
    const uint64_t period = air_period_frames(32'965'632);  // 747.52 s and the break
    ASSERT_EQ(period, 33'406'632u);
    struct moment_case {
        int64_t seconds, nanoseconds;
        int64_t airing;
        uint64_t position;
    };
    // The period is 757.52 s. At 757.519 s the wrap is 44.1 frames away, and rounding down gives
    // period - 45. At 757.9 s, 0.38 s of airing 1 have passed: 16,758 frames. Second -1 with
    // 900,000,000 ns means -0.1 s, 4,410 frames before the end of airing -1, because nanoseconds
    // count forwards even in negative seconds.
    const std::vector<moment_case> cases = {
        {757, 519'000'000, 0, period - 45},
        {757, 520'000'000, 1, 0},
        {757, 900'000'000, 1, 16'758},
        {1515, 500'000'000, 2, 20'286},
        {-1, 900'000'000, -1, period - 4'410},
        {-758, 0, -2, period - 21'168},
    };
    for (const moment_case& c : cases) {
        const air_moment m = air_moment_at(c.seconds, c.nanoseconds, 0, period);
        EXPECT_EQ(m.airing, c.airing) << c.seconds << " s " << c.nanoseconds << " ns";
        EXPECT_EQ(m.position, c.position) << c.seconds << " s " << c.nanoseconds << " ns";
    }
    // Every tenth of a second around many wraps: in the period, and the same moment.
    for (int64_t airing = -3; airing < 60; ++airing) {
        // A period is 7575.2 tenths, so this whole number lies within a tenth of the wrap. The 12
        // tenths on either side then cover more than a second before and after it.
        const int64_t wrap_tenths = airing * 7575 + airing * 2 / 10;
        for (int64_t tenths = wrap_tenths - 12; tenths < wrap_tenths + 12; ++tenths) {
            // Rounds down for negative tenths as well, where plain division would round towards
            // zero: -1 becomes second -1 with 900,000,000 ns, and -10 becomes second -1 with none.
            const int64_t seconds = tenths >= 0 ? tenths / 10 : -((9 - tenths) / 10);
            const int64_t nanoseconds = (tenths - seconds * 10) * 100'000'000;
            const air_moment m = air_moment_at(seconds + 1000, nanoseconds, 1000, period);
            ASSERT_LT(m.position, period) << tenths << " tenths";
            // Airing and position together must give back the frames since the start, 4410 for
            // each tenth. The 128-bit type keeps negative airings signed; multiplied by the
            // unsigned 64-bit period alone they would wrap.
            ASSERT_EQ(__int128(m.airing) * period + m.position, __int128(tenths) * 4410) << tenths << " tenths";
        }
    }
}

// The recorded show runs in a child of this process and ends as the show
// always does, with exit(): the child must not run this process's exit
// handlers, which here would remove a folder this process still uses.
TEST(TimelineRecording, LeavesThisProcesssExitHandlersToItself) {
    // Being static makes its removal an exit handler, which a forked child inherits. An ordinary
    // local would not be destroyed by exit(), and the test would show nothing.
    static temp_directory kept("timeline-exit");
    timeline aired;
    std::string error;
    ASSERT_TRUE(record_timeline(aired, error, 2)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(kept.path())) << kept.path();
}

TEST(TimelineFromCast, TakesTheOutputInOrderAndFindsTheSong) {
    const std::string header = cast_header_line(65, 19, "t") ;
    // Five outputs and one marker. The marker makes no event of its own but points at the output
    // after it: two outputs come before, so the song begins at event 2, at frame 2048.
    const std::string good = header + cast_output_line(0, "intro\n") + cast_output_line(1024, "x") +
                             cast_marker_line(2048, "song") + cast_output_line(2048, "p1") +
                             cast_output_line(4096, "p2") + cast_output_line(9000, "end");
    cast_recording cast;
    std::string error;
    ASSERT_TRUE(parse_cast(good, cast, error)) << error;
    timeline aired;
    ASSERT_TRUE(timeline_from_cast(cast, aired, error)) << error;
    // The newline comes out as CR LF, which a terminal needs to return to the first column.
    EXPECT_EQ(aired.stream, "intro\r\nxp1p2end");
    ASSERT_EQ(aired.events.size(), 5u);
    EXPECT_EQ(aired.song_first_event, 2u);
    EXPECT_EQ(aired.events[2].frame, 2048u);
    // Events follow each other in the stream without a gap: one starts where the one before it
    // ends.
    EXPECT_EQ(aired.start_of(3), aired.events[2].end);
    // The show is as long as the frame of its last output.
    EXPECT_EQ(aired.show_frames, 9000u);

    // Both texts are valid recordings and must parse, so the refusal can only come from making the
    // timeline. A stream without the byte 255 can go to telnet clients without any doubling.
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"no song", header + cast_output_line(0, "a")},
        {"a byte telnet would need doubled", header + cast_marker_line(0, "song") + cast_output_line(0, "a\xff")},
    };
    for (const auto& [name, text] : bad) {
        ASSERT_TRUE(parse_cast(text, cast, error)) << name;
        EXPECT_FALSE(timeline_from_cast(cast, aired, error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}



// The path and method count only for a complete request; the other cases leave them at their
// defaults.
struct http_case {
    const char* name;
    std::string bytes;
    http_parse result;
    const char* path = "";
    http_method method = http_method::get;
};

TEST(HttpRequest, ReadsGetAndHeadAndRefusesWhatItShould) {
    const std::string many_headers = [] {
        std::string text = "GET / HTTP/1.1\r\n";
        // Counting up to and including the limit makes one header too many; the loop for
        // just_enough_headers stops exactly at it.
        for (int i = 0; i <= HTTP_MAX_HEADERS; ++i) text += "X-" + std::to_string(i) + ": a\r\n";
        return text + "\r\n";
    }();
    const std::string just_enough_headers = [] {
        std::string text = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < HTTP_MAX_HEADERS; ++i) text += "X-" + std::to_string(i) + ": a\r\n";
        return text + "\r\n";
    }();
    // Incomplete asks for more bytes, while the other failures are final. That is why the last
    // case must be too_large: a head that never ends would otherwise be waited for without limit.
    const std::vector<http_case> cases = {
        {"a plain GET", "GET /sound.ogg HTTP/1.1\r\nHost: x\r\n\r\n", http_parse::complete, "/sound.ogg"},
        {"HEAD", "HEAD / HTTP/1.0\r\n\r\n", http_parse::complete, "/", http_method::head},
        {"the query is not the path", "GET /?a=b HTTP/1.1\r\n\r\n", http_parse::complete, "/"},
        {"empty lines before the request", "\r\n\r\nGET /x HTTP/1.1\r\n\r\n", http_parse::complete, "/x"},
        {"the limit of headers", just_enough_headers, http_parse::complete, "/"},
        {"no blank line yet", "GET / HTTP/1.1\r\nHost: x\r\n", http_parse::incomplete},
        {"half a line", "GET /so", http_parse::incomplete},
        {"bare newlines", "GET / HTTP/1.1\nHost: x\n\n", http_parse::bad_request},
        {"POST", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", http_parse::not_allowed},
        {"HTTP/2 by its preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", http_parse::bad_request},
        {"HTTP/0.9's bare line", "GET /\r\n\r\n", http_parse::bad_request},
        {"version 3", "GET / HTTP/3.0\r\n\r\n", http_parse::version_unknown},
        {"a target not starting with /", "GET http://x/ HTTP/1.1\r\n\r\n", http_parse::bad_request},
        {"two spaces", "GET  / HTTP/1.1\r\n\r\n", http_parse::bad_request},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", http_parse::bad_request},
        {"a folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", http_parse::bad_request},
        {"a control byte in a value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", http_parse::bad_request},
        {"too many headers", many_headers, http_parse::too_large},
        {"a head past the limit", "GET / HTTP/1.1\r\nA: " + std::string(HTTP_MAX_REQUEST_BYTES, 'a') + "\r\n\r\n",
         http_parse::too_large},
        {"the limit reached without an end", "GET / HTTP/1.1\r\nA: " + std::string(HTTP_MAX_REQUEST_BYTES, 'a'),
         http_parse::too_large},
    };
    for (const http_case& c : cases) {
        http_request request;
        EXPECT_EQ(parse_http_request(c.bytes, request), c.result) << c.name;
        if (c.result != http_parse::complete) continue;
        EXPECT_EQ(request.path, c.path) << c.name;
        EXPECT_EQ(request.method, c.method) << c.name;
    }
}

}  // namespace
