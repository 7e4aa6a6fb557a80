// The show on the sound-server bridge when the server misbehaves: a server
// stopped with SIGSTOP (the show keeps its pace from the clock, says so
// once, hears ESC at once, and is heard again when the server goes on), a
// server that went, told each time, and a new one started at the same
// address (heard there), and a sink that does not exist (said so, where the server refuses
// the stream for it).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "frame_rate.h"
#include "sound_match.h"
#include "sound_server.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

constexpr long FRAMES_PER_SECOND = 44100;
constexpr double RATE_TOLERANCE = 0.02;  // the clock's pace vs 44100, over a few seconds
constexpr auto ENDING_TIME = 1s;         // from ESC to the exit
constexpr char STALL_MESSAGE[] = "/dev/dsp: the sound server stopped answering; the sound goes on unheard\n";
constexpr char LOST_MESSAGE[] = "/dev/dsp: the sound server went away; the sound goes on unheard\n";
constexpr char NO_SINK_MESSAGE[] = "/dev/dsp: the sound server has no such sink; the sound goes on unheard\n";
// Loud enough to be the show's song, not a resampler's whisper.
constexpr float HEARD_LEVEL = 1000.0f;

uint64_t monotonic_now() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The frame the device had taken by the given time.
long frame_at(const frame_log& log, uint64_t nanoseconds) {
    long frame = -1;
    for (uint32_t i = 0; i < log.point_count; ++i)
        if (log.points[i].nanoseconds <= nanoseconds) frame = long(log.points[i].bytes / 4);
    return frame;
}

float loudest(const std::string& raw) {
    const std::vector<float> frames = stereo_frames(raw, 0, ~size_t(0));
    float peak = 0.0f;
    for (float value : frames) peak = std::max(peak, std::abs(value));
    return peak;
}

struct stopped_server {
    const std::vector<pid_t>& pids;
    explicit stopped_server(const std::vector<pid_t>& p) : pids(p) {
        for (pid_t pid : pids) kill(pid, SIGSTOP);
    }
    ~stopped_server() {
        for (pid_t pid : pids) kill(pid, SIGCONT);
    }
    stopped_server(const stopped_server&) = delete;
    stopped_server& operator=(const stopped_server&) = delete;
};

child_setup show_on(const std::vector<std::string>& environment, const temp_directory& work, int keyboard) {
    child_setup setup;
    setup.argv = {BEERTV_BINARY};
    setup.environment = environment;
    setup.environment.push_back(std::string("LD_PRELOAD=") + E2E_FRAME_COUNTER + " " + BEERTV_BRIDGE);
    setup.environment.push_back(std::string(FRAME_LOG_ENVIRONMENT) + "=" + work.file("frames.log"));
    setup.directory = work.path();
    setup.stdin_fd = keyboard;
    setup.stdout_path = work.file("show.out");
    setup.stderr_path = work.file("show.err");
    return setup;
}

class server_faults : public testing::TestWithParam<sound_server_kind> {};

}  // namespace

TEST_P(server_faults, a_stopped_server_never_freezes_the_show_and_is_heard_again_when_it_goes_on) {
    sound_server server(GetParam());
    ASSERT_EQ(server.failure(), "") << server.log();
    temp_directory work("stalled");
    const child_setup recorder_setup = monitor_recorder(server, work.file("monitor.raw"), work.file("parec.log"));
    ASSERT_FALSE(recorder_setup.argv.empty()) << "parec (Debian: pulseaudio-utils) is needed";
    child_process recorder(recorder_setup);
    int keyboard[2];
    ASSERT_EQ(pipe(keyboard), 0);
    child_process show(show_on(server.client_environment(), work, keyboard[0]));
    close(keyboard[0]);
    std::this_thread::sleep_for(6s);

    // Four seconds stopped: the show goes on at the real pace.
    uint64_t stopped_at = 0;
    uint64_t went_on_at = 0;
    {
        const stopped_server stopped(server.server_pids());
        stopped_at = monotonic_now();
        std::this_thread::sleep_for(4s);
        went_on_at = monotonic_now();
    }
    ASSERT_TRUE(show.running()) << read_file(work.file("show.err"));
    // Until the song has played a while: heard again.
    std::this_thread::sleep_for(12s);
    const size_t recorded_before = size_t(std::max<long>(file_size(work.file("monitor.raw")), 0));

    // ESC while the server is stopped again ends the show at once.
    child_result ended;
    std::chrono::steady_clock::duration ending{};
    {
        const stopped_server stopped(server.server_pids());
        std::this_thread::sleep_for(1s);
        const auto typed = std::chrono::steady_clock::now();
        ASSERT_EQ(write(keyboard[1], "\x1b", 1), 1);
        wait_until([&] { return read_file(work.file("show.out")).ends_with(":C\n"); }, 10s, 5ms);
        ending = std::chrono::steady_clock::now() - typed;
        ended = show.wait(10s);
    }
    close(keyboard[1]);
    std::this_thread::sleep_for(500ms);
    recorder.send(SIGTERM);
    recorder.wait(5s);

    EXPECT_FALSE(ended.timed_out) << "the show did not exit";
    EXPECT_LT(ending, ENDING_TIME) << "ESC waited for the server";
    EXPECT_TRUE(ended.exited && ended.status == 0) << "status " << ended.status << " signal " << ended.signal;
    EXPECT_TRUE(read_file(work.file("show.out")).ends_with(":C\n"));
    EXPECT_EQ(read_file(work.file("show.err")), STALL_MESSAGE) << "said once";

    frame_log log;
    ASSERT_TRUE(read_record(work.file("frames.log"), &log)) << "the frame counter was not loaded";
    const long from = frame_at(log, stopped_at + 500000000u);
    const long to = frame_at(log, went_on_at);
    ASSERT_GE(from, 0);
    const frame_rate_span stalled = device_rate(log, from, to);
    EXPECT_GT(stalled.seconds, 3.0) << "the show froze while the server was stopped";
    EXPECT_NEAR(stalled.frames_per_second, FRAMES_PER_SECOND, RATE_TOLERANCE * FRAMES_PER_SECOND);

    // The song, which began after the server went on, reached the sink.
    const std::string monitor = read_file(work.file("monitor.raw"));
    const size_t after_resume = std::min(recorded_before, monitor.size()) / 2 / 4 * 4;
    EXPECT_GT(loudest(monitor.substr(after_resume)), HEARD_LEVEL) << "not heard again after the server went on";
    std::printf("%s stopped: %.1f frames/s over %.1f s; ESC ended the show %.0f ms after it was typed\n",
                kind_name(GetParam()), stalled.frames_per_second, stalled.seconds,
                std::chrono::duration<double, std::milli>(ending).count());
}

// Each time the server goes (SIGTERM) the show says so in one line, and a
// new server started at the same address hears it.
TEST_P(server_faults, a_server_that_goes_is_told_each_time_and_a_new_one_at_the_same_address_is_heard) {
    temp_directory place("restarted");
    const std::string root = place.file("server");
    auto server = std::make_unique<sound_server>(GetParam(), root);
    ASSERT_EQ(server->failure(), "") << server->log();
    const std::vector<std::string> environment = server->client_environment();
    temp_directory work("restarted-show");
    child_process show(show_on(environment, work, -1));
    constexpr int GOINGS = 3;
    for (int going = 0; going < GOINGS; ++going) {
        std::this_thread::sleep_for(3s);  // the bridge reconnects within a second
        server.reset();
        std::this_thread::sleep_for(500ms);
        server = std::make_unique<sound_server>(GetParam(), root);
        ASSERT_EQ(server->failure(), "") << server->log();
        ASSERT_EQ(server->client_environment(), environment) << "the new server is not at the same address";
    }
    const child_setup recorder_setup = monitor_recorder(*server, work.file("monitor.raw"), work.file("parec.log"));
    ASSERT_FALSE(recorder_setup.argv.empty()) << "parec (Debian: pulseaudio-utils) is needed";
    child_process recorder(recorder_setup);
    // The test tone and then the song, both loud.
    std::this_thread::sleep_for(5s);
    ASSERT_TRUE(show.running()) << read_file(work.file("show.err"));
    show.send(SIGTERM);
    const child_result ended = show.wait(10s);
    std::this_thread::sleep_for(500ms);
    recorder.send(SIGTERM);
    recorder.wait(5s);
    EXPECT_TRUE(ended.exited && ended.status == 0) << "status " << ended.status << " signal " << ended.signal;
    // One line for each going: that it went, or, when it hung on its way
    // out, that it stopped answering.
    const std::string said = read_file(work.file("show.err"));
    int told = 0;
    for (size_t from = 0, end; (end = said.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string line = said.substr(from, end + 1 - from);
        EXPECT_TRUE(line == LOST_MESSAGE || line == STALL_MESSAGE) << line;
        ++told;
    }
    EXPECT_EQ(told, GOINGS) << said;
    EXPECT_TRUE(said.ends_with("\n")) << said;
    const float peak = loudest(read_file(work.file("monitor.raw")));
    EXPECT_GT(peak, HEARD_LEVEL) << "the new server never heard the show";
    std::printf("%s went %d times: %d lines said; the last server's sink peaked at %.0f\n", kind_name(GetParam()),
                GOINGS, told, peak);
}

TEST_P(server_faults, a_sink_that_does_not_exist_is_named_as_such) {
    sound_server server(GetParam());
    ASSERT_EQ(server.failure(), "") << server.log();
    temp_directory work("no-sink");
    child_setup client;
    client.argv = {MARKED_STREAM_CLIENT, "0", "1024"};
    client.environment = server.client_environment();
    for (std::string& entry : client.environment)
        if (entry.starts_with("PULSE_SINK=")) entry = "PULSE_SINK=nosuchsink";
    client.environment.push_back(std::string("LD_PRELOAD=") + BEERTV_BRIDGE);
    client.stderr_path = work.file("client.err");
    const child_result ended = run_to_end(client, 20s);
    EXPECT_TRUE(ended.exited && ended.status == 0) << read_file(work.file("client.err"));
    // PipeWire's PulseAudio service plays such a stream on its default sink
    // instead: then it is heard, and there is nothing to say.
    const char* said = GetParam() == sound_server_kind::pulseaudio ? NO_SINK_MESSAGE : "";
    EXPECT_EQ(read_file(work.file("client.err")), said);
}

INSTANTIATE_TEST_SUITE_P(servers, server_faults,
                         testing::Values(sound_server_kind::pulseaudio, sound_server_kind::pipewire),
                         [](const testing::TestParamInfo<sound_server_kind>& info) {
                             return std::string(kind_name(info.param));
                         });
