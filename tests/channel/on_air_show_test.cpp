// beertv --on-air beside a telnet viewer of beertv-channel, each in a tmux
// pane, with live sound through the bridge and a private sound server: the
// two panes, captured at the same instants, show the same moment of the
// same schedule, in the song and across the break into the next airing, and
// the sink gets the whole run's sound from where the air was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "channel_session.h"
#include "common/time_grid.h"
#include "replay/terminal_screen.h"
#include "schedule/air_schedule.h"
#include "sound_match.h"
#include "sound_server.h"
#include "support/files.h"
#include "support/shell_quote.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

constexpr int PANE_COLUMNS = 80, PANE_ROWS = 24;

std::string pane_screen(const pane& p) {
    std::string text;
    for (int row = 0; row < RECORDING_ROWS; ++row) {
        std::string line = p.rows[size_t(row)];
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

int64_t nanoseconds_of(const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The screens the air shows at the end of one airing, in its break and at
// the start of the next, each with the moment it comes on the air.
struct aired_screen {
    int64_t from_ns = 0;
    std::string text;
};

std::vector<aired_screen> air_screens_around_the_break(int64_t epoch, int64_t airing, double before_end_seconds,
                                                       double into_next_seconds) {
    const timeline& aired = recorded_timeline();
    const uint64_t period = air_period_frames(aired.show_frames);
    const uint64_t from_frame = aired.show_frames - uint64_t(before_end_seconds * SAMPLE_RATE);
    std::vector<aired_screen> screens;
    for (int64_t a : {airing, airing + 1}) {
        terminal_screen screen = blank_terminal_screen();
        if (a != airing) screens.push_back({air_unix_ns(a, 0, epoch, period), screen_text(screen)});
        for (size_t e = 0; e < aired.events.size(); ++e) {
            const uint32_t begin = aired.start_of(e);
            feed_terminal(screen, std::string_view(aired.stream).substr(begin, aired.events[e].end - begin));
            const uint64_t frame = aired.events[e].frame;
            if (a == airing && frame < from_frame) continue;
            if (a != airing && frame > uint64_t(into_next_seconds * SAMPLE_RATE)) break;
            screens.push_back({air_unix_ns(a, frame, epoch, period), screen_text(screen)});
        }
    }
    return screens;
}

// How far, in seconds, what a pane shows is from the air at the instant: 0
// when the air shows it then, else the time to the nearest moment the air
// showed it (negative: the pane is behind). Far off when it is not there.
constexpr double NOT_ON_AIR = 1e9;
double distance_from_air(const std::string& shown, const std::vector<aired_screen>& screens, int64_t at_ns) {
    double best = NOT_ON_AIR;
    for (size_t i = 0; i < screens.size(); ++i) {
        if (screens[i].text != shown) continue;
        const int64_t from = screens[i].from_ns;
        const int64_t to = i + 1 < screens.size() ? screens[i + 1].from_ns : from;
        const double d = at_ns < from ? 1e-9 * double(at_ns - from) : at_ns > to ? 1e-9 * double(at_ns - to) : 0.0;
        if (std::abs(d) < std::abs(best)) best = d;
    }
    return best;
}

TEST(on_air_show, beside_a_telnet_viewer_in_the_song_and_across_the_break) {
    sound_server server(sound_server_kind::pulseaudio);
    ASSERT_EQ(server.failure(), "") << server.log();
    temp_directory dir("on-air");
    const double show_seconds = double(recorded_timeline().show_frames) / SAMPLE_RATE;
    // Six seconds before the song's end: the song, the ending, the break and
    // the next airing's typing.
    const int64_t epoch = epoch_for_position(show_seconds - 6);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const std::string telnet = find_program("telnet");
    ASSERT_FALSE(telnet.empty()) << "telnet is not installed (tools/packages-test has it)";
    mkdir(dir.file("viewer").c_str(), 0755);
    mkdir(dir.file("show").c_str(), 0755);
    tmux_session viewer(dir.file("viewer"), telnet + " 127.0.0.1 " + std::to_string(channel.port()), PANE_COLUMNS,
                        PANE_ROWS);
    ASSERT_TRUE(viewer.started());

    const child_setup monitor = monitor_recorder(server, dir.file("monitor.raw"), dir.file("parec.log"));
    ASSERT_FALSE(monitor.argv.empty()) << "parec (Debian: pulseaudio-utils) is needed";
    child_process recorder(monitor);

    std::string command = "cd " + shell_quoted(dir.file("show")) + " && " + server.client_env_command() + " ";
    command.append(shell_quoted(BEERTV_LAUNCHER));
    command.append(" --on-air --epoch ");
    command.append(std::to_string(epoch));
    command.append(" 2>show.err; exec sleep 600");
    tmux_session show(dir.file("show"), command, PANE_COLUMNS, PANE_ROWS);
    ASSERT_TRUE(show.started());
    ASSERT_TRUE(wait_until([&] { return show.capture().text().find("=====") != std::string::npos; }, 15s))
        << show.capture().text() << read_file(dir.file("show/show.err"));

    // Both panes at the same instants, until the next airing has typed a while.
    const timeline& aired = recorded_timeline();
    const uint64_t period = air_period_frames(aired.show_frames);
    const air_moment start = air_moment_at(realtime_now().tv_sec, realtime_now().tv_nsec, epoch, period);
    const std::vector<aired_screen> screens = air_screens_around_the_break(epoch, start.airing, 12, 12);
    std::vector<double> show_distances, viewer_distances;
    // When the sink had recorded how much, at which air position.
    struct sound_reading {
        long recorded_frames;
        air_moment air;
    };
    std::vector<sound_reading> sound_readings;
    int unmatched = 0, in_break = 0;
    std::string first_unmatched;
    for (;;) {
        const int64_t before = nanoseconds_of(realtime_now());
        const pane s = show.capture();
        const pane v = viewer.capture();
        const int64_t after = nanoseconds_of(realtime_now());
        const int64_t mid = before + (after - before) / 2;
        const air_moment m = air_moment_at(mid / 1'000'000'000, mid % 1'000'000'000, epoch, period);
        sound_readings.push_back({long(file_size(dir.file("monitor.raw")) / 4), m});
        if (m.airing == start.airing && m.position >= aired.show_frames) ++in_break;
        // The next airing types in silence for its first 6.8 s; then the noise.
        if (m.airing > start.airing && m.position > uint64_t(8.5 * SAMPLE_RATE)) break;
        const std::string show_text = pane_screen(s);
        const double ds = distance_from_air(show_text, screens, mid);
        const double dv = distance_from_air(pane_screen(v), screens, mid);
        if (std::abs(ds) >= NOT_ON_AIR) {
            if (++unmatched == 1) first_unmatched = show_text;
        } else {
            show_distances.push_back(ds);
        }
        if (std::abs(dv) < NOT_ON_AIR) viewer_distances.push_back(dv);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(show.send_keys({"Space"}));
    EXPECT_TRUE(wait_until([&] { return show.capture().text().find("On the air: pause and seek are off") !=
                                        std::string::npos; }, 5s))
        << show.capture().text();
    ASSERT_TRUE(show.send_keys({"Escape"}));
    EXPECT_TRUE(wait_until([&] { return show.capture().text().find(":C") != std::string::npos; }, 10s));
    recorder.send(SIGTERM);
    recorder.wait(5s);
    EXPECT_EQ(read_file(dir.file("show/show.err")), "");

    EXPECT_GT(in_break, 20) << "the break was not watched";

    // The sound: what the sink was playing at each reading, against the air.
    timeline sound_timeline;
    show_sound sound;
    std::string error;
    ASSERT_TRUE(record_timeline(sound_timeline, error, 0, &sound)) << error;
    const std::string whole(reinterpret_cast<const char*>(sound.frames), size_t(sound.frame_count) * 4);
    release_show_sound(sound);
    const std::vector<heard_segment> heard = heard_segments(read_file(dir.file("monitor.raw")), whole);
    std::vector<double> sound_distances;
    bool heard_next_airing = false;
    for (const sound_reading& r : sound_readings) {
        if (r.air.position >= aired.show_frames) continue;
        for (const heard_segment& h : heard) {
            if (r.recorded_frames < h.recording_frame || r.recorded_frames >= h.recording_frame + h.frames) continue;
            const long playing = h.show_frame + (r.recorded_frames - h.recording_frame);
            sound_distances.push_back(double(playing - long(r.air.position)) / SAMPLE_RATE);
            heard_next_airing = heard_next_airing || r.air.airing > start.airing;
        }
    }
    EXPECT_TRUE(heard_next_airing) << "the next airing's sound was not found in the sink";
    ASSERT_GT(sound_distances.size(), 20u);
    std::sort(sound_distances.begin(), sound_distances.end());
    const double sound_median = sound_distances[sound_distances.size() / 2];
    EXPECT_LT(std::abs(sound_median), 0.1);
    std::printf("on the air: the sink played %.1f ms (median of %zu readings; %.1f to %.1f ms) from the air "
                "position, negative behind, the monitor's own latency included\n",
                1000 * sound_median, sound_distances.size(), 1000 * sound_distances.front(),
                1000 * sound_distances.back());
    EXPECT_LE(unmatched, 2) << "the show's pane showed what the air did not show within a second:\n" << first_unmatched;
    ASSERT_GT(show_distances.size(), 50u);
    std::sort(show_distances.begin(), show_distances.end(),
              [](double a, double b) { return std::abs(a) < std::abs(b); });
    std::sort(viewer_distances.begin(), viewer_distances.end(),
              [](double a, double b) { return std::abs(a) < std::abs(b); });
    const double show_median = show_distances[show_distances.size() / 2];
    const double show_worst = show_distances.back();
    const double show_p90 = show_distances[show_distances.size() * 9 / 10];
    // Within a picture, and at times a second picture, as a capture takes a
    // few milliseconds and the pane is read one after the other.
    EXPECT_LE(std::abs(show_p90), 0.1);
    std::printf("on the air: %zu captures; the show's pane from the air: median %.1f ms, 90%% within %.1f ms, worst "
                "%.1f ms; the telnet viewer's: median %.1f ms, worst %.1f ms (%zu captures); %d captures in the "
                "break\n",
                show_distances.size(), 1000 * show_median, 1000 * std::abs(show_p90), 1000 * show_worst,
                viewer_distances.empty() ? 0.0 : 1000 * viewer_distances[viewer_distances.size() / 2],
                viewer_distances.empty() ? 0.0 : 1000 * viewer_distances.back(), viewer_distances.size(), in_break);
}

}  // namespace
