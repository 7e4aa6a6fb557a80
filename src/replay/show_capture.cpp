#include "replay/show_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "audio/recording_output.h"
#include "common/sample_clock.h"
#include "replay/asciicast.h"
#include "replay/terminal_screen.h"
#include "runner/show.h"

namespace {

capture_settings settings;
FILE* cast = nullptr;
int ending_pipe = -1;  // read end; the ending is written straight to descriptor 1
bool song_started = false;
uint64_t song_start_frames = 0;

constexpr size_t STDOUT_BUFFER_BYTES = 1 << 20;  // far more than one flush ever holds
constexpr size_t CAST_BUFFER_BYTES = 1 << 20;

// The waiting process prints the reason, on a line of its own.
[[noreturn]] void give_up(const std::string& shown, int error) {
    if (settings.progress != nullptr)
        std::snprintf(settings.progress->error, sizeof settings.progress->error, "%s: %s", shown.c_str(),
                      std::strerror(error));
    _exit(1);
}

// Any termination signal here is an abnormal end (the ones from outside are
// held back): an abort inside the show, say. Only async-signal-safe work:
// the waiting process reports it and removes the files.
void ended_by_signal(int signal_number) {
    if (settings.progress != nullptr) settings.progress->ending_signal.store(signal_number);
    _exit(1);
}

void write_cast_line(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), cast) != line.size() || std::ferror(cast))
        give_up(settings.cast_shown, errno != 0 ? errno : EIO);
}

uint64_t event_frames() {
    const uint32_t clock = sample_clock.load(std::memory_order_relaxed);
    if (song_started && clock != SAMPLE_CLOCK_SONG_OVER) return song_start_frames + clock;
    return recorded_frame_count();
}

ssize_t capture_write(void*, const char* bytes, size_t size) {
    write_cast_line(cast_output_line(event_frames(), std::string_view(bytes, size)));
    if (settings.progress != nullptr && song_started) {
        const uint32_t clock = sample_clock.load(std::memory_order_relaxed);
        if (clock != SAMPLE_CLOCK_SONG_OVER) settings.progress->song_frames_done.store(clock);
    }
    return ssize_t(size);
}

void song_starting() {
    song_started = true;
    song_start_frames = recorded_frame_count();
    write_cast_line(cast_marker_line(song_start_frames, SONG_MARKER));
}

void wav_write_failed(int error) { give_up(settings.wav_shown, error); }

// The end of the show: whatever stdio still holds, then the ending text, which
// the show writes straight to the descriptor.
void recording_finished() {
    std::fflush(stdout);
    std::string ending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(ending_pipe, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        ending.append(chunk, size_t(n));
    }
    if (!ending.empty()) write_cast_line(cast_output_line(recorded_frame_count(), ending));
    if (std::fflush(cast) != 0 || std::ferror(cast)) give_up(settings.cast_shown, errno);
    if (std::fclose(cast) != 0) give_up(settings.cast_shown, errno);
    cast = nullptr;
    if (settings.progress != nullptr) settings.progress->complete.store(true);
}

// Keys and signals must not change what is recorded: standard input is
// empty, and the signals that would end the show are held back (the waiting
// process deals with them and ends this one).
// The process starts with every signal blocked (record_show).
void isolate_from_terminal() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&held, sig);
    sigprocmask(SIG_SETMASK, &held, nullptr);
    const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_input >= 0) {
        dup2(null_input, STDIN_FILENO);
        if (null_input != STDIN_FILENO) close(null_input);
    }
}

void catch_standard_output() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) give_up("pipe", errno);
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    ending_pipe = ends[0];

    cookie_io_functions_t functions{};
    functions.write = capture_write;
    FILE* capture = fopencookie(nullptr, "w", functions);
    if (capture == nullptr) give_up("stdout", errno);
    setvbuf(capture, nullptr, _IOFBF, STDOUT_BUFFER_BYTES);
    stdout = capture;
}

// Registered after every handler the recorder had, so it runs first: the
// streams flushed as exit would, then the process ends with the show's status.
void end_without_the_recorders_exit_handlers(int status, void*) {
    std::fflush(nullptr);
    _exit(status);
}

}  // namespace

void record_show(const capture_settings& new_settings, pid_t recorder) {
    // Dies with the recorder, even one that died before this line.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != recorder) _exit(1);
    // The show ends with exit(); the exit handlers and static objects this
    // process inherited are the recorder's, not its own to run.
    on_exit(end_without_the_recorders_exit_handlers, nullptr);
    settings = new_settings;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    isolate_from_terminal();

    cast = fdopen(settings.cast_fd, "w");
    if (cast == nullptr) give_up(settings.cast_shown, errno);
    setvbuf(cast, nullptr, _IOFBF, CAST_BUFFER_BYTES);
    write_cast_line(cast_header_line(RECORDING_COLUMNS, RECORDING_ROWS, settings.title));

    catch_standard_output();

    recording_settings output;
    output.wav_fd = settings.wav_fd;
    output.write_failed = wav_write_failed;
    output.finished = recording_finished;
    configure_recording_output(output);

    show_settings show;
    show.output = RECORDING_OUTPUT;
    show.picture_limit = settings.picture_limit;
    show.song_starting = song_starting;
    show.ended_by_signal = ended_by_signal;
    run_show_with(show);
}
