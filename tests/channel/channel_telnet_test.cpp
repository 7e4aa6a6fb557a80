// Debian's telnet client in a tmux pane, joining the air in the intro, the
// song, the ending and the break: the pane shows what the recorder's terminal
// shows at that air position, and ESC ends the viewing.
#include <gtest/gtest.h>

#include "channel_session.h"
#include "common/time_grid.h"
#include "replay/terminal_screen.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

constexpr int PANE_COLUMNS = 80, PANE_ROWS = 24;

// The pane's first rows as screen_text gives the recorder's terminal, and
// whether the rest of the pane is empty.
std::string pane_screen(const pane& p, bool& rest_blank) {
    std::string text;
    for (int row = 0; row < RECORDING_ROWS; ++row) {
        std::string line = p.rows[size_t(row)];
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    rest_blank = true;
    for (int row = RECORDING_ROWS; row < PANE_ROWS; ++row)
        rest_blank = rest_blank && p.rows[size_t(row)].find_first_not_of(' ') == std::string::npos;
    return text;
}

struct join_case {
    const char* name;
    double seconds;      // into the period, or from the show's end
    bool from_show_end;
    const char* wait_for;        // the pane shows this before it is compared
    friend void PrintTo(const join_case& c, std::ostream* out) { *out << c.name; }
};

class TelnetJoin : public ::testing::TestWithParam<join_case> {};

TEST_P(TelnetJoin, ThePaneShowsTheRecordersTerminalAtTheAirPosition) {
    const join_case& c = GetParam();
    const double show_seconds = double(recorded_timeline().show_frames) / SAMPLE_RATE;
    const double position = c.from_show_end ? show_seconds + c.seconds : c.seconds;
    temp_directory dir("channel-telnet");
    const int64_t epoch = epoch_for_position(position);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const std::string telnet = find_program("telnet");
    ASSERT_FALSE(telnet.empty()) << "telnet is not installed (tools/packages-test has it)";
    tmux_session session(dir.path(), telnet + " 127.0.0.1 " + std::to_string(channel.port()), PANE_COLUMNS, PANE_ROWS);
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(wait_until([&] { return session.capture().text().find(c.wait_for) != std::string::npos; }, 30s, 50ms))
        << session.capture().text();

    // A moving picture may change while it is captured: the pane must be one
    // the air showed around the capture.
    bool matched = false;
    std::string last_pane, last_air;
    for (int attempt = 0; attempt < 5 && !matched; ++attempt) {
        timespec from = realtime_now();
        from.tv_nsec -= 300'000'000;
        if (from.tv_nsec < 0) from.tv_nsec += 1'000'000'000, --from.tv_sec;
        const pane p = session.capture();
        const timespec to = realtime_now();
        bool rest_blank = false;
        last_pane = pane_screen(p, rest_blank);
        const std::vector<std::string> screens = air_screens_between(epoch, from, to);
        last_air = screens.back();
        matched = rest_blank && is_one_of(last_pane, screens);
    }
    EXPECT_TRUE(matched) << "pane:\n" << last_pane << "air:\n" << last_air;

    ASSERT_TRUE(session.send_keys({"Escape"}));
    EXPECT_TRUE(wait_until(
        [&] { return session.capture().text().find("beertv-channel: thanks for watching") != std::string::npos; }, 10s,
        50ms))
        << session.capture().text();
}

INSTANTIATE_TEST_SUITE_P(AirPositions, TelnetJoin,
                         ::testing::Values(join_case{"intro", 5, false, ".-----"},
                                           join_case{"song", 300, false, "====="},
                                           join_case{"ending", -1.5, true, "Holy-Shit"},
                                           join_case{"break", 4, true, "Holy-Shit"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
