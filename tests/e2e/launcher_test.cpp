// The launcher, as a user starts the show: installed into a scratch prefix
// and run from there (its help, file mode, live sound through a private
// server), and with no sound server at all (one message, the real pace, ESC).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "frame_rate.h"
#include "sound_server.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

// Runs the launcher as a child process and judges it from outside, by its exit status, its output
// files, its entries under /proc and the sound it writes. Both tests need a machine without
// /dev/dsp, let the show get to work, end it with a signal or a key, and then read what it left.
// The order matters: /proc describes the show only while it runs, and its last output is complete
// only after the exit.
constexpr long FRAMES_PER_SECOND = 44100;
// Compared with the whole of stderr, newline included, so a repeated message or any other line
// fails the test.
constexpr char NO_SERVER_MESSAGE[] = "/dev/dsp: no sound server answers; the sound goes on unheard at the real pace\n";

// readlink writes no terminating zero, so the string is built from the returned length; a failure
// (-1) gives an empty string, which matches no expected path.
std::string executable_of(pid_t pid) {
    char path[PATH_MAX];
    const ssize_t length = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : "";
}

std::string maps_of(pid_t pid) { return read_file("/proc/" + std::to_string(pid) + "/maps"); }

// Keeps failure messages short: of 1000 bytes the last 300 are returned, from offset 700; a text
// of 300 or fewer comes back whole.
std::string tail(const std::string& text, size_t bytes = 300) {
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

}  // namespace

TEST(launcher, installed_in_a_scratch_prefix_it_helps_records_and_plays_through_the_server) {
    ASSERT_NE(access("/dev/dsp", F_OK), 0) << "this machine has /dev/dsp: the launcher would not use the bridge";
    temp_directory work("launcher");
    // A blank in the prefix, as in many a home directory.
    const std::string prefix = work.file("scratch prefix");
    child_setup install;
    install.argv = {find_program("cmake"), "--install", BEERTV_BUILD_DIR, "--prefix", prefix};
    install.stdout_path = work.file("install.log");
    install.stderr_path = work.file("install.log");
    const child_result installed = run_to_end(install, 60s);
    ASSERT_TRUE(installed.exited && installed.status == 0) << read_file(work.file("install.log"));
    const std::string launcher = prefix + "/bin/beertv";
    const std::string show = prefix + "/lib/beertv/beertv";
    const std::string bridge = prefix + "/lib/beertv/libbeertv-bridge.so";

    for (const char* help : {"-h", "--help"}) {
        child_setup asking;
        asking.argv = {launcher, help};
        asking.stdout_path = work.file("help.out");
        const child_result answered = run_to_end(asking, 10s);
        EXPECT_TRUE(answered.exited && answered.status == 0) << help;
        EXPECT_TRUE(read_file(work.file("help.out")).starts_with("Usage: beertv [-d] [--at TIME]\n")) << help;
    }

    // File mode: the show runs as it is, without the bridge.
    mkdir(work.file("file-mode").c_str(), 0755);
    child_setup recording;
    recording.argv = {launcher, "-d"};
    recording.directory = work.file("file-mode");
    recording.stdout_path = work.file("file-mode.out");
    child_process file_mode(recording);
    const std::string wav = work.file("file-mode/rada.wav");
    // A 44-byte header and 4 bytes a frame: past 44 + 176400 = 176444 bytes, more than one second
    // of sound is on disk, so the show is really recording before it is examined.
    EXPECT_TRUE(wait_until([&] { return file_size(wav) > 44 + 4 * FRAMES_PER_SECOND; }, 30s, 20ms));
    // The pid is that of the launcher as started, so finding the show's binary behind it means the
    // launcher has become the show, and the SIGTERM below reaches the show itself.
    EXPECT_EQ(executable_of(file_mode.pid()), show);
    EXPECT_EQ(maps_of(file_mode.pid()).find("libbeertv-bridge.so"), std::string::npos);
    file_mode.send(SIGTERM);
    const child_result recorded = file_mode.wait(10s);
    EXPECT_TRUE(recorded.exited && recorded.status == 0);
    EXPECT_EQ(read_file(wav).substr(0, 4), "RIFF");

    // Live: the installed bridge in the show, and the show a client of the
    // server playing into its sink.
    sound_server server;
    ASSERT_EQ(server.failure(), "") << server.log();
    child_setup live_setup;
    live_setup.argv = {launcher};
    live_setup.environment = server.client_environment();
    live_setup.directory = work.path();
    live_setup.stdout_path = work.file("live.out");
    live_setup.stderr_path = work.file("live.err");
    child_process live(live_setup);
    child_setup listing;
    listing.argv = {find_program("pactl"), "list", "sink-inputs"};
    listing.environment = server.client_environment();
    listing.stdout_path = work.file("sink-inputs.txt");
    // The show needs time to connect, so pactl is run afresh in each round until its listing names
    // the show.
    const bool playing = wait_until(
        [&] {
            run_to_end(listing, 5s);
            return read_file(work.file("sink-inputs.txt")).find("application.name = \"beertv\"") !=
                   std::string::npos;
        },
        10s, 100ms);
    EXPECT_TRUE(playing) << read_file(work.file("sink-inputs.txt"));
    EXPECT_EQ(executable_of(live.pid()), show);
    // The full installed path is sought, so a copy loaded from the build directory would not pass.
    EXPECT_NE(maps_of(live.pid()).find(bridge), std::string::npos) << "the installed bridge is not loaded";
    live.send(SIGTERM);
    const child_result ended = live.wait(10s);
    EXPECT_TRUE(ended.exited && ended.status == 0);
    EXPECT_EQ(read_file(work.file("live.err")), "");
    EXPECT_TRUE(read_file(work.file("live.out")).ends_with(":C\n")) << tail(read_file(work.file("live.out")));
}

TEST(launcher, with_no_sound_server_the_show_says_so_once_and_plays_silently_at_the_real_pace) {
    ASSERT_NE(access("/dev/dsp", F_OK), 0) << "this machine has /dev/dsp: the launcher would not use the bridge";
    temp_directory work("no-server");
    // Keeps the client library from starting a server of its own, which would answer after all.
    write_file(work.file("client.conf"), "autospawn = no\n");
    // A pipe stands in for the keyboard: the show reads one end, the test types into the other.
    int keyboard[2];
    ASSERT_EQ(pipe(keyboard), 0);

    child_setup setup;
    setup.argv = {BEERTV_LAUNCHER};
    // Nowhere to find a server, and the frame counter in front of the bridge.
    setup.environment = {"HOME=" + work.path(),
                         "XDG_RUNTIME_DIR=" + work.path(),
                         "PULSE_SERVER=unix:" + work.file("no-server"),
                         "PULSE_CLIENTCONFIG=" + work.file("client.conf"),
                         "DBUS_SESSION_BUS_ADDRESS",
                         std::string("LD_PRELOAD=") + E2E_FRAME_COUNTER,
                         std::string(FRAME_LOG_ENVIRONMENT) + "=" + work.file("frames.log")};
    setup.directory = work.path();
    setup.stdin_fd = keyboard[0];
    setup.stdout_path = work.file("show.out");
    setup.stderr_path = work.file("show.err");
    child_process show(setup);
    // The show has its own copy by now; the test needs only the writing end.
    close(keyboard[0]);
    // Returns early only if the show ends by itself, so a good run takes the full 22 s, which the
    // rate measured below needs.
    wait_until([&] { return !show.running(); }, 22s, 50ms);
    ASSERT_TRUE(show.running()) << tail(read_file(work.file("show.out"))) << read_file(work.file("show.err"));
    ASSERT_EQ(write(keyboard[1], "\x1b", 1), 1);
    const auto pressed = std::chrono::steady_clock::now();
    const child_result ended = show.wait(10s);
    const auto ending = std::chrono::steady_clock::now() - pressed;
    // Held open until the show has ended, so that it leaves because of the key and not at an end
    // of input.
    close(keyboard[1]);
    // A picture's poll and the play-out of 0.19 s: the bridge never holds up the exit.
    EXPECT_LT(ending, 1s);

    EXPECT_TRUE(ended.exited && ended.status == 0) << "status " << ended.status << " signal " << ended.signal;
    EXPECT_TRUE(read_file(work.file("show.out")).ends_with(":C\n")) << tail(read_file(work.file("show.out")));
    EXPECT_EQ(read_file(work.file("show.err")), NO_SERVER_MESSAGE);

    frame_log log;
    ASSERT_TRUE(read_record(work.file("frames.log"), &log)) << "the frame counter was not loaded";
    // Measured from frame 44100, leaving out the first second of sound, to the last frame written;
    // 3880800 bytes, for instance, are 970200 frames, or 22 s, of which 21 s count.
    const frame_rate_span paced = device_rate(log, FRAMES_PER_SECOND, long(log.bytes / 4));
    EXPECT_GT(paced.seconds, 19.0);
    // One percent is 441 frames, so between 43659 and 44541 frames a second pass.
    EXPECT_NEAR(paced.frames_per_second, FRAMES_PER_SECOND, 0.01 * FRAMES_PER_SECOND);
    std::printf("no server: %.1f frames/s over %.1f s; ended %.0f ms after ESC\n", paced.frames_per_second,
                paced.seconds, std::chrono::duration<double, std::milli>(ending).count());
}
