#include "recorder/show_recording.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "common/time_grid.h"
#include "recorder/progress_line.h"
#include "recorder/show_capture.h"
#include "runner/show.h"

namespace {

volatile sig_atomic_t recording_child = 0;
constexpr useconds_t PROGRESS_POLL_MICROSECONDS = 200000;

}  // namespace

void stop_recording_child() {
    if (recording_child > 0) kill(recording_child, SIGKILL);
}

bool record_cast_and_sound(uint32_t picture_limit, const output_file& cast, const output_file& wav) {
    // Shared with the child, which writes how far the song is.
    void* shared = mmap(nullptr, sizeof(capture_progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("beertv-record: mmap");
        return false;
    }
    auto* progress = new (shared) capture_progress;

    capture_settings settings;
    settings.cast_path = cast.partial_path;
    settings.wav_path = wav.partial_path;
    settings.cast_shown = cast.final_path;
    settings.wav_shown = wav.final_path;
    settings.title = "beertv";
    settings.picture_limit = picture_limit;
    settings.progress = progress;

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("beertv-record: fork");
        return false;
    }
    if (child == 0) record_show(settings);
    recording_child = child;

    const double song_frames = picture_limit != 0 ? double(picture_limit - 1) * PICTURE_INTERVAL + 1
                                                  : double(SONG_PATTERNS) * PATTERN_SAMPLES;
    progress_line line = start_progress("recording");
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, line.on_terminal ? WNOHANG : 0);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) {
            std::perror("beertv-record: waitpid");
            return false;
        }
        if (line.on_terminal) {
            show_progress(line, double(progress->song_frames_done.load()) / song_frames);
            usleep(PROGRESS_POLL_MICROSECONDS);
        }
    }
    recording_child = 0;
    const bool complete = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    end_progress(line, complete);
    if (WIFSIGNALED(status)) std::fprintf(stderr, "beertv-record: the show ended by signal %d\n", WTERMSIG(status));
    return complete;
}
