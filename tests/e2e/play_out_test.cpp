// What the bridge still holds when its program exits normally is played out
// before the process ends: a small client writes a short marked stream and
// returns from main, and the sink's monitor must hold all of it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "marked_stream.h"
#include "sound_server.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

class play_out : public testing::TestWithParam<sound_server_kind> {};

struct marks {
    long count = 0;   // frames whose left sample is at least half the mark's level
    long first = -1;  // the first and the last of them
    long last = -1;
};

marks find_marks(const std::string& raw) {
    marks found;
    for (size_t at = 0; at + 4 <= raw.size(); at += 4) {
        const int left = int16_t(uint16_t(uint8_t(raw[at])) | uint16_t(uint8_t(raw[at + 1])) << 8);
        if (std::abs(left) < MARK_LEVEL / 2) continue;
        const long frame = long(at / 4);
        if (found.first < 0) found.first = frame;
        found.last = frame;
        ++found.count;
    }
    return found;
}

}  // namespace

TEST_P(play_out, a_normal_exit_plays_out_what_the_device_holds) {
    sound_server server(GetParam());
    ASSERT_EQ(server.failure(), "") << server.log();
    temp_directory work("play-out");

    const child_setup recorder_setup = monitor_recorder(server, work.file("monitor.raw"), work.file("parec.log"));
    ASSERT_FALSE(recorder_setup.argv.empty()) << "parec (Debian: pulseaudio-utils) is needed";
    child_process recorder(recorder_setup);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(recorder.running()) << read_file(work.file("parec.log"));

    child_setup client_setup;
    client_setup.argv = {MARKED_STREAM_CLIENT};
    client_setup.environment = server.client_environment();
    client_setup.environment.push_back(std::string("LD_PRELOAD=") + BEERTV_BRIDGE);
    client_setup.stderr_path = work.file("client.err");
    const auto start = std::chrono::steady_clock::now();
    const child_result client = run_to_end(client_setup, 10s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(1s);
    recorder.send(SIGTERM);
    recorder.wait(5s);

    EXPECT_TRUE(client.exited && client.status == 0) << read_file(work.file("client.err"));
    EXPECT_EQ(read_file(work.file("client.err")), "");
    // The whole mark, its end included. A few frames at the square wave's
    // edges may be softened by the server's conversions.
    const marks recorded = find_marks(read_file(work.file("monitor.raw")));
    EXPECT_GE(recorded.count, MARK_FRAMES * 98 / 100) << "of " << MARK_FRAMES << " marked frames";
    EXPECT_LE(recorded.count, MARK_FRAMES);
    EXPECT_NEAR(recorded.last - recorded.first + 1, MARK_FRAMES, 32);
    std::printf("%s: %ld of %d marked frames reached the sink, over %ld frames; the client took %.3f s\n",
                kind_name(GetParam()), recorded.count, MARK_FRAMES, recorded.last - recorded.first + 1, seconds);
}

// A server that stops answering after the client has reached it must not
// hold up the client's exit for longer than a moment past its buffer.
TEST_P(play_out, a_server_that_stops_answering_holds_up_the_exit_only_briefly) {
    sound_server server(GetParam());
    ASSERT_EQ(server.failure(), "") << server.log();
    temp_directory work("stuck-server");
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    child_setup client_setup;
    // One fragment of sound: it fits in the buffer, so no write waits.
    client_setup.argv = {MARKED_STREAM_CLIENT, "0", "1024", "wait"};
    client_setup.environment = server.client_environment();
    client_setup.environment.push_back(std::string("LD_PRELOAD=") + BEERTV_BRIDGE);
    client_setup.stdin_fd = go[0];
    client_setup.stderr_path = work.file("client.err");
    child_process client(client_setup);
    close(go[0]);
    // Connected once it waits for its go (a read of standard input); then
    // the server stops, and goes on again however the test ends.
    const std::string call = "/proc/" + std::to_string(client.pid()) + "/syscall";
    ASSERT_TRUE(wait_until([&] { return read_file(call).starts_with(std::to_string(SYS_read) + " 0x0 "); }, 10s));
    struct stopped_server {
        const std::vector<pid_t>& pids;
        explicit stopped_server(const std::vector<pid_t>& p) : pids(p) {
            for (pid_t pid : pids) kill(pid, SIGSTOP);
        }
        ~stopped_server() {
            for (pid_t pid : pids) kill(pid, SIGCONT);
        }
    };
    child_result ended;
    double seconds = 0.0;
    {
        const stopped_server stopped(server.server_pids());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(write(go[1], "g", 1), 1);
        ended = client.wait(20s);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    close(go[1]);

    EXPECT_TRUE(ended.exited && ended.status == 0) << read_file(work.file("client.err"));
    EXPECT_EQ(read_file(work.file("client.err")), "") << "the server had answered";
    // The sound held (at most 0.19 s) and the bridge's two spare seconds.
    EXPECT_LT(seconds, 3.0);
    std::printf("%s stopped: the client exited %.3f s after its last write\n", kind_name(GetParam()), seconds);
}

INSTANTIATE_TEST_SUITE_P(servers, play_out,
                         testing::Values(sound_server_kind::pulseaudio, sound_server_kind::pipewire),
                         [](const testing::TestParamInfo<sound_server_kind>& info) {
                             return std::string(kind_name(info.param));
                         });
