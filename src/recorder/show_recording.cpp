/*
 * Forks a child that runs the show and writes the two files through descriptors opened beforehand,
 * while the parent waits and draws progress. The two processes share one anonymous mapping,
 * through which the child reports how far the song is, why it stopped and whether the recording is
 * complete. The child's number is kept in a global so that a signal handler can stop it. The
 * verdict combines the wait status with what the child left in the mapping.
 */
#include "recorder/show_recording.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/time_grid.h"
#include "recorder/progress_line.h"
#include "replay/show_capture.h"
#include "runner/show.h"

namespace {

// Zero means there is no child to stop.
volatile sig_atomic_t recording_child = 0;
constexpr useconds_t PROGRESS_POLL_MICROSECONDS = 200000;

// Why the show's process did not leave a complete recording, or "".
std::string failure_of(int status, const capture_progress& progress) {
    // The checks run from the most direct cause to the weakest, and the first that applies gives
    // the message.
    if (WIFSIGNALED(status))
        return std::string("the show was ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    // A signal the child noted itself counts even when the process then ended by an ordinary exit.
    if (const int signal_number = progress.ending_signal.load())
        return std::string("the show was ended by signal ") + std::to_string(signal_number) + " (" +
               strsignal(signal_number) + ")";
    if (progress.error[0] != 0) return std::string(progress.error, strnlen(progress.error, sizeof progress.error));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the show ended with status " + std::to_string(WEXITSTATUS(status));
    // Status 0 is not enough: the child must also have set its flag.
    if (!progress.complete.load()) return "the show ended before its recording was complete";
    return "";
}

}  // namespace

void stop_recording_child() {
    const pid_t child = recording_child;
    if (child <= 0) return;
    kill(child, SIGKILL);
    // Reaped before anything is removed: until then it may still create or
    // write a file.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    recording_child = 0;
}

bool record_cast_and_sound(uint32_t picture_limit, const output_file& cast, const output_file& wav,
                           std::string& error) {
    // Shared with the child, which writes how far the song is.
    void* shared = mmap(nullptr, sizeof(capture_progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return error = std::string("mmap: ") + std::strerror(errno), false;
    // Constructed before the fork, so both processes see the same initialised object.
    auto* progress = new (shared) capture_progress;

    capture_settings settings;
    settings.cast_fd = cast.descriptor;
    settings.wav_fd = wav.descriptor;
    settings.cast_shown = cast.final_path;
    settings.wav_shown = wav.final_path;
    settings.title = "beertv";
    settings.picture_limit = picture_limit;
    settings.progress = progress;

    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    // A stop must find the child's number in place as soon as there is a
    // child: every signal waits until it is.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    const pid_t recorder = getpid();
    const pid_t child = fork();
    // The child does not come back from record_show, so everything below runs in the parent alone.
    if (child == 0) record_show(settings, recorder);
    if (child > 0) recording_child = child;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (child < 0) return error = std::string("fork: ") + std::strerror(errno), false;

    // Picture n lies n - 1 intervals into the song. The added 1 keeps the divisor below from being
    // zero: a limit of 1 gives 0 + 1 = 1.
    const double song_frames = picture_limit != 0 ? double(picture_limit - 1) * PICTURE_INTERVAL + 1
                                                  : double(SONG_PATTERNS) * PATTERN_SAMPLES;
    progress_line line = start_progress("recording");
    int status = 0;
    for (;;) {
        // With a terminal the call returns 0 at once while the child runs, and the loop polls;
        // without one it blocks until the child ends.
        const pid_t ended = waitpid(child, &status, line.on_terminal ? WNOHANG : 0);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) {
            end_progress(line, false);
            return error = std::string("waitpid: ") + std::strerror(errno), false;
        }
        if (line.on_terminal) {
            show_progress(line, double(progress->song_frames_done.load()) / double(song_frames));
            usleep(PROGRESS_POLL_MICROSECONDS);
        }
    }
    // The child is reaped and its number may be reused, so a later stop must not kill it.
    recording_child = 0;
    // Must come before the munmap; the message is a copy and outlives the mapping.
    error = failure_of(status, *progress);
    end_progress(line, error.empty());
    munmap(shared, sizeof(capture_progress));
    return error.empty();
}
