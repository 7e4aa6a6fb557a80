// The intro as the real program plays it: what reaches the terminal and
// what reaches rada.wav, from the first typed character to the last turn of
// the knob.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/boxes.h"
#include "assets/television_art.h"
#include "assets/tiles.h"
#include "assets/typing_order.h"
#include "picture/intro.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

namespace {

const std::string PAINT_START = "\x1b[u\x1b[4C\x1b[2B";
const std::string ROW_END = "\x1b[B\x1b[49D";
const std::string LAST_KNOB = "\x1b[u\x1b[58C\x1b[8B-";
const std::string PREPARATION = [] {
    std::string text;
    for (int i = 0; i < 18; ++i) text += "\n\x1b[K";
    return text + "\x1b[18A\x1b[s";
}();
constexpr int PAINT_BYTES = 809;
constexpr int CELLS = 686;

// One thing the intro puts on the terminal: a paint of the picture, or one
// character written at a frame cell (typed, or the knob).
struct Event {
    char kind;  // 'P' or 'W'
    int column = 0, row = 0;
    char character = 0;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
    if (e.kind == 'P') return os << "paint";
    return os << "write '" << e.character << "' at (" << e.column << ", " << e.row << ")";
}

struct ParsedIntro {
    std::string error;
    std::vector<Event> events;
    std::vector<std::string> paints;  // the 686 cells of each paint
    size_t end = 0;                   // just past the knob's last turn
};

bool read_move(const std::string& s, size_t& pos, char letter, int& amount) {
    if (s.compare(pos, 2, "\x1b[") != 0) return false;
    size_t p = pos + 2, digits = 0;
    int n = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') n = n * 10 + (s[p++] - '0'), ++digits;
    if (digits == 0 || p >= s.size() || s[p] != letter) return false;
    amount = n;
    pos = p + 1;
    return true;
}

// Reads the intro's output after the sink's first line, up to the knob's last turn.
ParsedIntro parse_intro(const std::string& out) {
    ParsedIntro parsed;
    const size_t first_line = out.find('\n');
    const size_t stop = out.find(LAST_KNOB);
    if (first_line == std::string::npos || stop == std::string::npos) {
        parsed.error = "no complete intro in the output";
        return parsed;
    }
    parsed.end = stop + LAST_KNOB.size();
    size_t pos = first_line + 1;
    if (out.compare(pos, PREPARATION.size(), PREPARATION) != 0) {
        parsed.error = "preparation missing";
        return parsed;
    }
    pos += PREPARATION.size();
    while (pos < parsed.end) {
        if (out.compare(pos, PAINT_START.size(), PAINT_START) == 0) {
            std::string cells;
            size_t p = pos + PAINT_START.size();
            for (int row = 0; row < 14; ++row, p += 49 + ROW_END.size()) {
                cells += out.substr(p, 49);
                if (out.compare(p + 49, ROW_END.size(), ROW_END) != 0) {
                    parsed.error = "bad row end in paint at byte " + std::to_string(pos);
                    return parsed;
                }
            }
            parsed.paints.push_back(cells);
            parsed.events.push_back({'P'});
            pos += PAINT_BYTES;
        } else if (out.compare(pos, 3, "\x1b[u") == 0) {
            pos += 3;
            int right = 0, down = 0;
            const bool moved_right = read_move(out, pos, 'C', right);
            const bool moved_down = read_move(out, pos, 'B', down);
            if ((moved_right && right == 0) || (moved_down && down == 0)) {
                parsed.error = "a move of 0 was sent at byte " + std::to_string(pos);
                return parsed;
            }
            parsed.events.push_back({'W', right + 1, down + 1, out[pos]});
            pos += 1;
        } else {
            parsed.error = "unexpected byte at " + std::to_string(pos);
            return parsed;
        }
    }
    return parsed;
}

// What the intro should do, step by step, with the C library's rand() in the
// state an unseeded program starts with, after the 140 numbers that the 14
// start-up advances of the bubble field take.
struct ExpectedIntro {
    std::vector<Event> events;
    std::vector<std::string> paints;
    std::vector<int16_t> samples;
};

ExpectedIntro expected_intro() {
    ExpectedIntro expected;
    std::srand(1);
    for (int i = 0; i < 14 * 10; ++i) std::rand();

    std::string overlay(CELLS, '\0');
    int lattice_step = 0;
    int32_t clock = 0;
    enum Mode { QUIET, NOISE, MESSAGE };

    auto paint = [&](Mode mode) {
        std::string cells(CELLS, '\0');
        for (int i = 0; i < CELLS; ++i) {
            const int row = i / 49, column = i % 49;
            if (mode == NOISE) {
                cells[i] = "*.+-"[std::rand() % 4];
            } else {
                cells[i] = lattice_tile[((row + lattice_step) % 8) * 16 + (column + lattice_step) % 16];
                if (row >= 3 && row <= 10 && column >= 7 && column <= 43)
                    cells[i] = message_box[(row - 3) * 37 + column - 7];
            }
            if (overlay[i] != 0) cells[i] = overlay[i];
        }
        if (mode == MESSAGE) ++lattice_step;
        expected.paints.push_back(cells);
        expected.events.push_back({'P'});
    };
    auto burst = [&](Mode mode) {
        for (int k = 0; k < 1024; ++k, ++clock) {
            float v = 0.0f;
            if (mode == NOISE) v = float(std::rand() & 0xFFFF) / 65535.0f;
            if (mode == MESSAGE) v = float(std::cos(2.0 * std::cos(clock / 900.0) + clock / 50.0));
            expected.samples.push_back(int16_t(double(v) * 20000.0));
        }
    };
    auto knob = [&](char c) { expected.events.push_back({'W', 59, 9, c}); };

    for (int i = 0; i < TYPING_ENTRIES; ++i) {
        const int column = typing_order[i].column, row = typing_order[i].row;
        if (i >= 292) {
            if (i <= 309) overlay[(column - 5) + (row - 3) * 49] = television_art_at(column, row);
            paint(NOISE);
        }
        expected.events.push_back({'W', column, row, television_art_at(column, row)});
        burst(i >= 292 ? NOISE : QUIET);
    }
    paint(NOISE);  // the end mark's turn
    for (int pass = 1; pass <= 322; ++pass) {
        const Mode mode = pass == 1 || pass >= 302 ? NOISE : MESSAGE;
        paint(mode);
        burst(mode);
        if (pass == 1) knob('|');
        if (pass == 301) knob('/');
    }
    knob('-');
    return expected;
}

std::vector<int16_t> left_samples(const std::string& wav, size_t frames, bool* channels_agree) {
    std::vector<int16_t> left;
    *channels_agree = true;
    for (size_t f = 0; f < frames && 44 + 4 * f + 4 <= wav.size(); ++f) {
        int16_t pair[2];
        std::memcpy(pair, wav.data() + 44 + 4 * f, 4);
        if (pair[0] != pair[1]) *channels_agree = false;
        left.push_back(pair[0]);
    }
    return left;
}

std::string sha256_of(const std::string& bytes) {
    temp_directory dir("sha");
    child_setup setup;
    setup.argv = {find_program("sha256sum"), dir.file("bytes")};
    setup.stdout_path = dir.file("digest");
    if (setup.argv[0].empty() || !write_file(setup.argv[1], bytes)) return "";
    run_to_end(setup, 60s);
    return read_file(setup.stdout_path).substr(0, 64);
}

// What a file-mode run of the program wrote: standard output and rada.wav.
struct FileModeRun {
    std::string out;
    std::string wav;
    bool exited_normally = false;
    int exit_code = -1;
    bool marker_seen = false;
};

// `input` is in standard input's pipe before the program starts; the pipe
// stays open, so reads find no byte rather than an end of file. When
// `stop_marker` is not empty the program gets SIGTERM as soon as its output
// holds the marker.
FileModeRun run_in_file_mode(const std::string& input, const std::string& stop_marker) {
    temp_directory dir("intro");
    show_options options = file_mode_in(dir.path());
    options.input = show_input::pipe;
    options.pipe_input = input;
    options.stdout_to_pipe = true;
    show_session show(options);
    FileModeRun run;
    if (!stop_marker.empty()) {
        size_t searched = 0;  // the output is long: look only at what is new
        show.wait_until(
            [&] {
                const std::string& out = show.output();
                const size_t from = searched > stop_marker.size() ? searched - stop_marker.size() : 0;
                run.marker_seen = out.find(stop_marker, from) != std::string::npos;
                searched = out.size();
                return run.marker_seen || !show.running();
            },
            5min);
        if (run.marker_seen) show.send_signal(SIGTERM);
    }
    show.wait_exit(5min);
    run.out = show.output();
    run.wav = read_file(dir.file("rada.wav"));
    run.exited_normally = show.exited_normally();
    run.exit_code = show.exit_code();
    return run;
}

// The complete intro, stopped with SIGTERM once the knob's last turn is out.
// Its output is parsed once, next to the timeline it must follow.
class CompleteIntro : public ::testing::Test {
protected:
    struct suite_state {
        FileModeRun run;
        ParsedIntro parsed;
        ExpectedIntro expected;
    };
    static void SetUpTestSuite() {
        FileModeRun run = run_in_file_mode("", LAST_KNOB);
        ParsedIntro parsed = parse_intro(run.out);
        state_ = new suite_state{std::move(run), std::move(parsed), expected_intro()};
        run_ = &state_->run;
    }
    static void TearDownTestSuite() {
        delete state_;
        state_ = nullptr;
        run_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(run_->marker_seen);
        ASSERT_EQ(state_->parsed.error, "");
    }
    static inline suite_state* state_ = nullptr;
    static inline FileModeRun* run_ = nullptr;
    const ParsedIntro& parsed = state_->parsed;
    const ExpectedIntro& expected = state_->expected;
};

TEST_F(CompleteIntro, TypesTheFrameThenTurnsTheKnobThreeTimes) {
    ASSERT_EQ(parsed.events.size(), expected.events.size());
    for (size_t i = 0; i < expected.events.size(); ++i) ASSERT_EQ(parsed.events[i], expected.events[i]) << "event " << i;
    EXPECT_EQ(parsed.paints.size(), 420u);

    // The bytes of a few entries: (1, 1) without any move, (2, 1) with only
    // a column move, (1, 17) with only a row move.
    const size_t typing = run_->out.find(PREPARATION) + PREPARATION.size();
    EXPECT_EQ(run_->out.substr(typing, 12), "\x1b[u.\x1b[u\x1b[1C-");
    const std::string intro = run_->out.substr(0, parsed.end);
    EXPECT_NE(intro.find("\x1b[u\x1b[16B|\x1b[u\x1b[15B|"), std::string::npos);  // entries 146, 147
    EXPECT_EQ(intro.find("\x1b[0"), std::string::npos);
    size_t previous = 0;
    for (const char* knob : {"\x1b[u\x1b[58C\x1b[8B|", "\x1b[u\x1b[58C\x1b[8B/", "\x1b[u\x1b[58C\x1b[8B-"}) {
        const size_t first = intro.find(knob);
        ASSERT_NE(first, std::string::npos) << knob + 3;
        EXPECT_GT(first, previous);
        EXPECT_EQ(intro.find(knob, first + 1), std::string::npos) << knob + 3;
        previous = first;
    }
}

TEST_F(CompleteIntro, PicturesAndSoundFollowTheTimeline) {
    ASSERT_EQ(parsed.paints.size(), expected.paints.size());
    for (size_t k = 0; k < expected.paints.size(); ++k) ASSERT_EQ(parsed.paints[k], expected.paints[k]) << "paint " << k + 1;

    // The glass highlights where they end up for the rest of the show.
    const std::string& last = parsed.paints.back();
    auto cells = [&](int column, int row, int count, bool down) {
        std::string s;
        for (int i = 0; i < count; ++i) s += last[(row + (down ? i : 0)) * 49 + column + (down ? 0 : i)];
        return s;
    };
    EXPECT_EQ(cells(43, 0, 6, false), "=====*");
    EXPECT_EQ(cells(48, 1, 3, true), "HHH");
    EXPECT_EQ(cells(0, 10, 4, true), "HHH*");
    EXPECT_EQ(cells(1, 13, 5, false), "=====");
    // First message picture: lattice at its start under the highlights' bar.
    EXPECT_EQ(parsed.paints[99].substr(0, 49), "   .!!``@@.        .!!``@@.        .!!``@@.=====*");

    ASSERT_GE(run_->wav.size(), size_t(44 + 4 * INTRO_FRAMES));
    bool channels_agree = false;
    const std::vector<int16_t> samples = left_samples(run_->wav, INTRO_FRAMES, &channels_agree);
    EXPECT_TRUE(channels_agree);
    ASSERT_EQ(samples.size(), expected.samples.size());
    for (size_t f = 0; f < samples.size(); ++f) ASSERT_EQ(samples[f], expected.samples[f]) << "frame " << f;

    // Landmarks: 292 silent bursts, noise after them, the tone's first frame.
    for (int f = 0; f < 292 * 1024; ++f) ASSERT_EQ(samples[f], 0) << f;
    EXPECT_EQ(samples[399360], 19724);
    EXPECT_EQ(samples[706559], -11552);
    for (int f : {299008, 399359, 706560, INTRO_FRAMES - 1}) {
        EXPECT_GE(samples[f], 0);
        EXPECT_LE(samples[f], 20000);
    }
}

TEST_F(CompleteIntro, BytesArePinned) {
    const size_t end = run_->out.find(LAST_KNOB) + LAST_KNOB.size();
    ASSERT_GE(run_->wav.size(), size_t(44 + 4 * INTRO_FRAMES));
    // The header's two sizes are patched when the show ends; the rest is fixed.
    std::string header = run_->wav.substr(0, 44);
    header.replace(4, 4, 4, '\0');
    header.replace(40, 4, 4, '\0');
    EXPECT_EQ(end, 344754u);
    EXPECT_EQ(sha256_of(run_->out.substr(0, end)), "5a8757dd3af8648dfd1a8d6e1f8169c8b2391da67f5a346620e0e5837f618e4a");
    EXPECT_EQ(sha256_of(header + run_->wav.substr(44, 4 * INTRO_FRAMES)),
              "2e0abb05c20821364930481002158ee7fe9354670c3c7f3f218c6bfa4da128c0");
}

// ESC waits behind 150 other bytes: each typed character reads one byte, so
// the show ends after entry 150, long before the picture's first paint.
TEST(IntroKeys, EscapeDuringQuietTypingEndsTheShowBeforeAnyPaint) {
    const FileModeRun run = run_in_file_mode(std::string(150, 'x') + "\x1b", "");
    ASSERT_TRUE(run.exited_normally);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out.find(PAINT_START), std::string::npos);
    size_t typed = 0;
    for (size_t p = run.out.find("\x1b[u"); p != std::string::npos; p = run.out.find("\x1b[u", p + 1)) ++typed;
    EXPECT_EQ(typed, 151u + 2u);  // entries 0 to 150, and the ending's two returns to the corner
    ASSERT_GE(run.out.size(), 6u);
    EXPECT_EQ(run.out.substr(run.out.size() - 6), "\x1b[u:C\n");
    EXPECT_EQ(run.wav.size(), size_t(44 + 151 * 1024 * 4));
    EXPECT_EQ(run.wav.find_first_not_of('\0', 44), std::string::npos);
}

// On a real terminal: SIGTERM in the middle of the intro ends the show with
// the interrupted text and gives the terminal back its line editing and echo.
TEST(IntroKeys, TerminationSignalDuringTheIntroRestoresTheTerminal) {
    temp_directory dir("pty");
    show_session show(file_mode_in(dir.path()));
    const auto painting = [&] { return show.output().find(PAINT_START) != std::string::npos; };
    show.wait_until([&] { return painting() || !show.running(); });
    const bool signalled = painting();
    const tcflag_t during = show.local_flags();
    if (signalled) show.send_signal(SIGTERM);
    show.wait_exit();
    const tcflag_t after = show.local_flags();
    const std::string& out = show.output();

    ASSERT_TRUE(signalled);
    EXPECT_TRUE(show.exited_normally());
    EXPECT_EQ(show.exit_code(), 0);
    EXPECT_EQ(during & (ICANON | ECHO), 0u);
    EXPECT_EQ(after & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_EQ(out.find(LAST_KNOB), std::string::npos);
    ASSERT_GE(out.size(), 3u);
    EXPECT_NE(out.rfind(":C"), std::string::npos);
    EXPECT_EQ(out.substr(out.rfind(":C")), ":C\r\n");
}

}  // namespace
