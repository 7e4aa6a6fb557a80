// The show in device mode with live sound: a private sound server with a null
// sink (PulseAudio, and PipeWire's PulseAudio service), the show on the
// sound-server bridge, the sink's monitor recorded meanwhile.

#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "frame_rate.h"
#include "picture/intro.h"
#include "sound_match.h"
#include "sound_server.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

constexpr long FRAMES_PER_SECOND = 44100;
constexpr auto SHOW_TIME = 24s;  // the intro and a few seconds of the song
constexpr long REFERENCE_FRAMES = INTRO_FRAMES + 12 * FRAMES_PER_SECOND;
constexpr long WINDOW_FRAMES = FRAMES_PER_SECOND / 2;
constexpr double SAME_SOUND = 0.9;      // similarity of a window and its recording
constexpr double RATE_TOLERANCE = 0.01; // device-paced frames per second vs 44100
constexpr auto ENDING_TIME = 1s;        // from SIGTERM to the exit

std::string tail(const std::string& text, size_t bytes = 2000) {
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

// The first sound of a file-mode run, written in a directory of its own.
std::string file_mode_reference(const std::string& directory) {
    mkdir(directory.c_str(), 0755);
    child_setup setup;
    setup.argv = {BEERTV_BINARY, "-d"};
    setup.directory = directory;
    child_process show(setup);
    const std::string wav = directory + "/rada.wav";
    wait_until([&] { return !show.running() || file_size(wav) >= 44 + 4 * REFERENCE_FRAMES; }, 300s, 50ms);
    show.send(SIGTERM);
    show.wait(10s);
    return read_file(wav);
}

// True while the process's main thread waits in poll(2): the bridge's
// blocked write polls an eventfd, and the show polls nothing else.
bool blocked_in_poll(pid_t pid) {
    const std::string call = read_file("/proc/" + std::to_string(pid) + "/syscall");
    return call.starts_with(std::to_string(SYS_poll) + " ") || call.starts_with(std::to_string(SYS_ppoll) + " ");
}

double seconds(const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); }

// CPU seconds (user and system) a process has used so far.
double cpu_seconds_of(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0.0;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stol(field);
        if (i == 15) system = std::stol(field);
    }
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// The threads of a process other than its main thread that do not block
// every signal the show ends on: those signals could land on them, where the
// show's handler would run beside its main thread.
std::vector<std::string> threads_open_to_ending_signals(pid_t pid) {
    const int ending[] = {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGPIPE, SIGTERM};
    std::vector<std::string> open;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr) return {"(no " + tasks + ")"};
    while (const dirent* entry = readdir(directory)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == std::to_string(pid)) continue;
        const std::string status = read_file(tasks + "/" + tid + "/status");
        const size_t at = status.find("SigBlk:\t");
        const unsigned long long blocked = at == std::string::npos ? 0 : std::stoull(status.substr(at + 8), nullptr, 16);
        for (int sig : ending)
            if ((blocked & (1ull << (sig - 1))) == 0) {
                std::string name = read_file(tasks + "/" + tid + "/comm");
                if (name.ends_with('\n')) name.pop_back();
                open.push_back(name + " (" + tid + ")");
                break;
            }
    }
    closedir(directory);
    return open;
}

// How a recording of the show's first sound compares with the sound itself.
struct sound_check {
    alignment intro;
    alignment song;
    int intro_windows = 0;
    int song_windows = 0;
    double song_late_seconds = 0.0;
    std::vector<std::string> problems;  // empty when it was heard whole
};

sound_check check_recording(const std::vector<float>& reference, const std::vector<float>& monitor, long first_sound,
                            long played) {
    sound_check check;
    const std::vector<float> intro_window(reference.begin() + first_sound,
                                          reference.begin() + first_sound + FRAMES_PER_SECOND);
    check.intro = best_alignment(intro_window, monitor, 0, long(monitor.size()));
    if (check.intro.similarity < SAME_SOUND) {
        check.problems.push_back("the intro's sound is not in the recording");
        return check;
    }
    const long show_start = check.intro.lag - first_sound;  // recording frame of the show's frame 0
    for (long at = first_sound; at + WINDOW_FRAMES <= INTRO_FRAMES; at += WINDOW_FRAMES, ++check.intro_windows) {
        if (show_start + at + WINDOW_FRAMES > long(monitor.size())) {
            check.problems.push_back("the recording ends in the intro");
            return check;
        }
        if (similarity(&reference[size_t(at)], &monitor[size_t(show_start + at)], size_t(WINDOW_FRAMES)) < SAME_SOUND)
            check.problems.push_back("intro sound frame " + std::to_string(at) + " is not where it belongs");
    }
    const std::vector<float> song_window(reference.begin() + INTRO_FRAMES,
                                         reference.begin() + INTRO_FRAMES + FRAMES_PER_SECOND);
    check.song = best_alignment(song_window, monitor, show_start + INTRO_FRAMES,
                                show_start + INTRO_FRAMES + 5 * FRAMES_PER_SECOND);
    if (check.song.similarity < SAME_SOUND) {
        check.problems.push_back("the song's beginning is not in the recording");
        return check;
    }
    const long song_start = check.song.lag - INTRO_FRAMES;
    check.song_late_seconds = double(song_start - show_start) / FRAMES_PER_SECOND;
    for (long at = INTRO_FRAMES; at + WINDOW_FRAMES <= played; at += WINDOW_FRAMES) {
        if (song_start + at + WINDOW_FRAMES > long(monitor.size())) break;
        if (energy(&reference[size_t(at)], size_t(WINDOW_FRAMES)) < 1e3) continue;  // a silent moment
        if (similarity(&reference[size_t(at)], &monitor[size_t(song_start + at)], size_t(WINDOW_FRAMES)) < SAME_SOUND)
            check.problems.push_back("song frame " + std::to_string(at) + " is not where it belongs");
        ++check.song_windows;
    }
    return check;
}

// paplay of the show's first sound (from file mode) through the same server,
// the sink's monitor recorded and checked as the show's recording is.
sound_check reference_client_check(const sound_server& server, const std::string& reference_bytes,
                                   const temp_directory& work, long first_sound) {
    sound_check check;
    const std::string paplay = find_program("paplay");
    if (paplay.empty()) {
        check.problems.push_back("paplay (Debian: pulseaudio-utils) is not installed");
        return check;
    }
    const std::string piece = reference_bytes.substr(44, size_t(4 * REFERENCE_FRAMES));
    write_file(work.file("reference.raw"), piece);
    child_process recorder(monitor_recorder(server, work.file("reference-monitor.raw"), work.file("parec2.log")));
    std::this_thread::sleep_for(1s);
    child_setup player;
    player.argv = {paplay, "--raw", "--format=s16le", "--rate=44100", "--channels=2", work.file("reference.raw")};
    player.environment = server.client_environment();
    player.stderr_path = work.file("paplay.log");
    const child_result played = run_to_end(player, 90s);
    std::this_thread::sleep_for(500ms);
    recorder.send(SIGTERM);
    recorder.wait(5s);
    if (!played.exited || played.status != 0) {
        check.problems.push_back("paplay failed: " + read_file(work.file("paplay.log")));
        return check;
    }
    const std::vector<float> reference = stereo_frames(piece, 0, ~size_t(0));
    const std::vector<float> monitor = stereo_frames(read_file(work.file("reference-monitor.raw")), 0, ~size_t(0));
    return check_recording(reference, monitor, first_sound, long(reference.size()));
}

class live_sound : public testing::TestWithParam<sound_server_kind> {};

}  // namespace

TEST_P(live_sound, device_mode_through_the_bridge_is_paced_by_the_server_and_plays_the_song) {
    sound_server server(GetParam());
    ASSERT_EQ(server.failure(), "") << server.log();

    temp_directory work("live");
    const std::string reference_bytes = file_mode_reference(work.file("reference"));
    ASSERT_GE(reference_bytes.size(), size_t(44 + 4 * REFERENCE_FRAMES));
    const std::vector<float> reference = stereo_frames(reference_bytes, 44, size_t(REFERENCE_FRAMES));

    const child_setup recorder_setup = monitor_recorder(server, work.file("monitor.raw"), work.file("parec.log"));
    ASSERT_FALSE(recorder_setup.argv.empty()) << "parec (Debian: pulseaudio-utils) is needed";
    child_process recorder(recorder_setup);
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(recorder.running()) << read_file(work.file("parec.log"));

    mkdir(work.file("device").c_str(), 0755);
    child_setup show_setup;
    show_setup.argv = {BEERTV_BINARY};
    show_setup.environment = server.client_environment();
    show_setup.environment.push_back(std::string("LD_PRELOAD=") + E2E_FRAME_COUNTER + " " + BEERTV_BRIDGE);
    show_setup.environment.push_back(std::string(FRAME_LOG_ENVIRONMENT) + "=" + work.file("frames.log"));
    show_setup.directory = work.file("device");
    show_setup.stdout_path = work.file("show.out");
    show_setup.stderr_path = work.file("show.err");
    double server_cpu_before = 0.0;
    for (pid_t pid : server.server_pids()) server_cpu_before += cpu_seconds_of(pid);
    child_process show(show_setup);
    wait_until([&] { return !show.running(); }, SHOW_TIME, 50ms);
    ASSERT_TRUE(show.running()) << "the show ended by itself\n"
                                << tail(read_file(work.file("show.out"))) << read_file(work.file("show.err"));
    double server_cpu = -server_cpu_before;
    for (pid_t pid : server.server_pids()) server_cpu += cpu_seconds_of(pid);
    // The bridge's thread and libpulse's never take the show's signals.
    EXPECT_EQ(threads_open_to_ending_signals(show.pid()), std::vector<std::string>{});
    // The ending from a signal that comes while the show waits for the device.
    EXPECT_TRUE(wait_until([&] { return blocked_in_poll(show.pid()); }, 2s, 1ms))
        << "the show never waited in a write";
    const auto signalled = std::chrono::steady_clock::now();
    show.send(SIGTERM);
    const child_result ended = show.wait(10s);
    const auto ending = std::chrono::steady_clock::now() - signalled;
    std::this_thread::sleep_for(500ms);
    recorder.send(SIGTERM);
    recorder.wait(5s);

    const std::string output = read_file(work.file("show.out"));
    EXPECT_FALSE(ended.timed_out) << "the show did not end on SIGTERM";
    EXPECT_LT(ending, ENDING_TIME);
    EXPECT_EQ(read_file(work.file("show.err")), "") << "the server answered: no message";
    EXPECT_TRUE(ended.exited && ended.status == 0) << "status " << ended.status << " signal " << ended.signal;
    EXPECT_TRUE(output.ends_with("\x1b[u:C\n")) << tail(output, 200) << read_file(work.file("show.err"));

    // Pacing: while the show writes, the device must take 44100 frames a second,
    // no faster (it would run ahead of the sound) and no slower (it would starve).
    frame_log log;
    ASSERT_TRUE(read_record(work.file("frames.log"), &log)) << "the frame counter was not loaded";
    const long frames = long(log.bytes / 4);
    const double writing_seconds = double(log.last_nanoseconds - log.first_nanoseconds) * 1e-9;
    ASSERT_GT(frames, INTRO_FRAMES + 2 * FRAMES_PER_SECOND) << "too little sound reached the device";

    const frame_rate_span intro = device_rate(log, FRAMES_PER_SECOND, INTRO_FRAMES);
    const frame_rate_span song = device_rate(log, INTRO_FRAMES + FRAMES_PER_SECOND, frames);
    const frame_rate_span whole = device_rate(log, FRAMES_PER_SECOND, frames);
    EXPECT_GT(intro.seconds, 10.0);
    EXPECT_GT(song.seconds, 2.0);
    EXPECT_GT(whole.seconds, 20.0);
    EXPECT_NEAR(intro.frames_per_second, FRAMES_PER_SECOND, RATE_TOLERANCE * FRAMES_PER_SECOND);
    EXPECT_NEAR(song.frames_per_second, FRAMES_PER_SECOND, RATE_TOLERANCE * FRAMES_PER_SECOND);
    EXPECT_NEAR(whole.frames_per_second, FRAMES_PER_SECOND, RATE_TOLERANCE * FRAMES_PER_SECOND);
    // The device's buffer lets the show be ahead of the sound by a fraction of a
    // second, never by more.
    EXPECT_LT(double(frames) / FRAMES_PER_SECOND, writing_seconds + 1.5);
    const double cpu_seconds = seconds(ended.usage.ru_utime) + seconds(ended.usage.ru_stime);
    const double sound_seconds = double(frames) / FRAMES_PER_SECOND;
    std::printf(
        "%s: device took %ld frames (%.2f s of sound) in %.2f s of writing; %.1f frames/s in the intro, %.1f in "
        "the song, %.1f over %.1f s\n"
        "show CPU %.3f s (user %.3f, system %.3f), server %.3f s, for %.2f s of sound: %.2f%% + %.2f%% of one "
        "core (start-up and decoding included); ended %.0f ms after SIGTERM\n",
        kind_name(GetParam()), frames, sound_seconds, writing_seconds, intro.frames_per_second,
        song.frames_per_second, whole.frames_per_second, whole.seconds, cpu_seconds, seconds(ended.usage.ru_utime),
        seconds(ended.usage.ru_stime), server_cpu, sound_seconds, 100.0 * cpu_seconds / sound_seconds,
        100.0 * server_cpu / sound_seconds, std::chrono::duration<double, std::milli>(ending).count());

    // The recording is the song: the intro's sound lines up at one lag over its
    // whole length (no gap), and the song's beginning lines up after it.
    const std::vector<float> monitor = stereo_frames(read_file(work.file("monitor.raw")), 0, ~size_t(0));
    long first_sound = 0;
    while (first_sound < long(reference.size()) && reference[size_t(first_sound)] == 0.0f) ++first_sound;
    ASSERT_LT(first_sound, INTRO_FRAMES - FRAMES_PER_SECOND) << "the intro of the reference is silent";
    // Frames still in the device's buffer at the end may never have been played.
    const long played = std::min<long>(frames - FRAMES_PER_SECOND, long(reference.size()));
    const sound_check heard = check_recording(reference, monitor, first_sound, played);
    std::printf("intro: similarity %.4f at recording frame %ld, %d windows checked\n", heard.intro.similarity,
                heard.intro.lag, heard.intro_windows);
    std::printf("song: similarity %.4f, %d windows checked; it began %.3f s of sound after the intro\n",
                heard.song.similarity, heard.song_windows, heard.song_late_seconds);

    // Where the show was not heard whole, the server's own client plays the
    // same sound through the same server: when that drops out too, the
    // machine is too busy to tell anything about the show.
    if (!heard.problems.empty()) {
        const sound_check reference_heard = reference_client_check(server, reference_bytes, work, first_sound);
        if (!reference_heard.problems.empty())
            GTEST_SKIP() << "the machine is too busy for live sound: paplay of the same sound through the same "
                            "server was not heard whole either ("
                         << reference_heard.problems.front() << "); the show: " << heard.problems.front();
        std::printf("paplay of the same sound was heard whole\n");
    }
    for (const std::string& problem : heard.problems) ADD_FAILURE() << problem;
    EXPECT_GE(heard.song_windows, 3);
}

// A server that goes away during the show: the show goes on, silently, at
// the real pace, and says so in one line, once.
TEST_P(live_sound, when_the_server_goes_away_the_show_goes_on_silently_at_the_real_pace) {
    auto server = std::make_unique<sound_server>(GetParam());
    ASSERT_EQ(server->failure(), "") << server->log();
    temp_directory work("server-gone");
    child_setup show_setup;
    show_setup.argv = {BEERTV_BINARY};
    show_setup.environment = server->client_environment();
    show_setup.environment.push_back(std::string("LD_PRELOAD=") + E2E_FRAME_COUNTER + " " + BEERTV_BRIDGE);
    show_setup.environment.push_back(std::string(FRAME_LOG_ENVIRONMENT) + "=" + work.file("frames.log"));
    show_setup.directory = work.path();
    show_setup.stdout_path = work.file("show.out");
    show_setup.stderr_path = work.file("show.err");
    child_process show(show_setup);
    std::this_thread::sleep_for(5s);
    server.reset();
    const auto gone = std::chrono::steady_clock::now();
    wait_until([&] { return !show.running(); }, 9s, 50ms);
    ASSERT_TRUE(show.running()) << "the show ended with the server\n" << read_file(work.file("show.err"));
    show.send(SIGTERM);
    const child_result ended = show.wait(10s);
    EXPECT_TRUE(ended.exited && ended.status == 0) << "status " << ended.status << " signal " << ended.signal;
    EXPECT_TRUE(read_file(work.file("show.out")).ends_with(":C\n"));
    EXPECT_EQ(read_file(work.file("show.err")), "/dev/dsp: the sound server went away; the sound goes on unheard\n");

    // From a second after the server went until the end.
    frame_log log;
    ASSERT_TRUE(read_record(work.file("frames.log"), &log)) << "the frame counter was not loaded";
    const uint64_t gone_at = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(gone.time_since_epoch()).count());
    long from_frame = -1;
    for (uint32_t i = 0; i < log.point_count && from_frame < 0; ++i)
        if (log.points[i].nanoseconds >= gone_at + 1000000000u) from_frame = long(log.points[i].bytes / 4);
    ASSERT_GE(from_frame, 0) << "no sound was written after the server went";
    const frame_rate_span after = device_rate(log, from_frame, long(log.bytes / 4));
    EXPECT_GT(after.seconds, 6.0);
    EXPECT_NEAR(after.frames_per_second, FRAMES_PER_SECOND, RATE_TOLERANCE * FRAMES_PER_SECOND);
    std::printf("%s gone: %.1f frames/s over the %.1f s after\n", kind_name(GetParam()), after.frames_per_second,
                after.seconds);
}

INSTANTIATE_TEST_SUITE_P(servers, live_sound,
                         testing::Values(sound_server_kind::pulseaudio, sound_server_kind::pipewire),
                         [](const testing::TestParamInfo<sound_server_kind>& info) {
                             return std::string(kind_name(info.param));
                         });
