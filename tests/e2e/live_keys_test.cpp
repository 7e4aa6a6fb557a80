// The show started anywhere, paused and sought on a real terminal (tmux)
// with live sound through the bridge and a private sound server, whose null
// sink passes the samples through unchanged: what reaches the sink is found,
// sample for sample, in a whole run's sound (the recorder's).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "common/time_grid.h"
#include "runner/show_command.h"
#include "sound_match.h"
#include "sound_server.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/shell_quote.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

constexpr size_t FRAME_BYTES = 4;
constexpr long RATE = SAMPLE_RATE;

bool pane_says(const pane& p, const std::string& text) {
    for (const std::string& row : p.rows)
        if (row.find(text) != std::string::npos) return true;
    return false;
}

TEST(live_keys, started_at_a_moment_paused_and_sought_the_sink_gets_the_whole_runs_sound) {
    sound_server server(sound_server_kind::pulseaudio);
    ASSERT_EQ(server.failure(), "") << server.log();
    temp_directory work("live-keys");

    // The whole run's sound: the recorder's fast run.
    child_setup recording;
    recording.argv = {BEERTV_RECORD, work.file("whole")};
    recording.stderr_path = work.file("record.err");
    const child_result recorded = run_to_end(recording, 120s);
    ASSERT_TRUE(recorded.exited && recorded.status == 0) << read_file(work.file("record.err"));
    const std::string whole = read_file(work.file("whole/beertv.wav")).substr(44);
    ASSERT_EQ(whole.size(), size_t(SHOW_FRAMES) * FRAME_BYTES);

    const child_setup monitor = monitor_recorder(server, work.file("monitor.raw"), work.file("parec.log"));
    ASSERT_FALSE(monitor.argv.empty()) << "parec (Debian: pulseaudio-utils) is needed";
    child_process recorder(monitor);
    ASSERT_TRUE(wait_until([&] { return file_size(work.file("monitor.raw")) > 0; }, 10s)) << read_file(work.file("parec.log"));
    auto recorded_frames = [&] { return file_size(work.file("monitor.raw")) / long(FRAME_BYTES); };

    std::string command = "cd " + shell_quoted(work.path()) + " && " + server.client_env_command() + " ";
    command.append(shell_quoted(BEERTV_LAUNCHER));
    command.append(" --at 30 2>show.err; exec sleep 600");
    tmux_session tmux(work.path(), command, 80, 30);
    ASSERT_TRUE(tmux.started()) << "tmux (Debian: tmux) is needed";

    // Drawn whole at once, at 0:30 into the show: the song's picture inside.
    ASSERT_TRUE(wait_until([&] { return pane_says(tmux.capture(), "`====="); }, 10s))
        << tmux.capture().text() << read_file(work.file("show.err"));
    std::this_thread::sleep_for(3s);
    const long paused_at = recorded_frames();
    ASSERT_TRUE(tmux.send_keys({"Space"}));
    ASSERT_TRUE(wait_until([&] { return pane_says(tmux.capture(), "Paused at 0:3"); }, 5s)) << tmux.capture().text();
    std::this_thread::sleep_for(1500ms);
    const pane paused = tmux.capture();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(tmux.capture().rows, paused.rows) << "the picture does not stand still while paused";
    const long resumed_at = recorded_frames();
    ASSERT_TRUE(tmux.send_keys({"Space"}));
    ASSERT_TRUE(wait_until([&] { return !pane_says(tmux.capture(), "Paused"); }, 5s)) << tmux.capture().text();
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(tmux.send_keys({"Left"}));
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(tmux.send_keys({"Escape"}));
    ASSERT_TRUE(wait_until([&] { return pane_says(tmux.capture(), ":C"); }, 10s)) << tmux.capture().text();
    std::this_thread::sleep_for(500ms);
    recorder.send(SIGTERM);
    recorder.wait(5s);
    EXPECT_EQ(read_file(work.file("show.err")), "");

    const std::vector<heard_segment> heard = heard_segments(read_file(work.file("monitor.raw")), whole);
    std::string found;
    for (const heard_segment& s : heard)
        found += "  recording " + std::to_string(s.recording_frame) + ": show frames " + std::to_string(s.show_frame) +
                 " to " + std::to_string(s.end()) + "\n";
    ASSERT_EQ(heard.size(), 3u) << "the sink did not get three pieces of the whole run's sound:\n" << found;
    const heard_segment &before = heard[0], &after_pause = heard[1], &after_seek = heard[2];

    // From 0:30 (the first frames of a fresh stream may go unrecorded).
    EXPECT_GE(before.show_frame, 30 * RATE);
    EXPECT_LT(before.show_frame, 30 * RATE + RATE / 10);
    // Stopped at once: no more than a little of what the sink had already
    // taken plays after the key; the device and the bridge hold 0.19 s.
    const double stop_ms = 1000.0 * double(before.recording_frame + before.frames - paused_at) / RATE;
    // (A key is read at the next picture, 46 ms at most; a device that is
    // not reset plays on for more than 170 ms.)
    EXPECT_LT(stop_ms, 150.0) << found;
    // Silent while paused, then on from where it stopped.
    const double silent_s = double(after_pause.recording_frame - (before.recording_frame + before.frames)) / RATE;
    EXPECT_GT(silent_s, 1.5) << found;
    const long doubled = before.end() - after_pause.show_frame;
    EXPECT_LE(std::abs(doubled), 2048) << "resumed " << doubled << " frames off where it stopped\n" << found;
    const double start_ms = 1000.0 * double(after_pause.recording_frame - resumed_at) / RATE;
    // Left: ten seconds back from what was heard, the sound from there on
    // bit for bit, for as long as it played. What was heard is the show's
    // reckoning from the server's latency report, so the place may be off by
    // as much as the device and the bridge hold, 0.19 s.
    constexpr long HELD_FRAMES = 8 * 4096 / long(FRAME_BYTES);
    const long sought = after_pause.end() - 10 * RATE;
    EXPECT_LE(std::abs(after_seek.show_frame - sought), HELD_FRAMES) << found;
    EXPECT_GT(after_seek.frames, 2 * RATE) << found;
    std::printf("live keys: pause heard %.1f ms after the key, silent %.2f s, resumed %ld frames (%.1f ms) %s where "
                "it stopped, %.1f ms after the key; Left went to %ld frames (%.1f ms) %s ten seconds back\n",
                stop_ms, silent_s, std::abs(doubled), 1000.0 * double(std::abs(doubled)) / RATE,
                doubled >= 0 ? "before" : "after", start_ms, std::abs(after_seek.show_frame - sought),
                1000.0 * double(std::abs(after_seek.show_frame - sought)) / RATE,
                after_seek.show_frame <= sought ? "before" : "after");
}

}  // namespace
