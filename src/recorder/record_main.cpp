// beertv-record [--pictures N] OUTDIR: the show's exact recording, as an
// asciicast and its sound.
#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/time_grid.h"
#include "recorder/output_files.h"
#include "recorder/show_capture.h"
#include "runner/show.h"

namespace {

struct options {
    std::string directory;
    uint32_t picture_limit = 0;
};

constexpr char USAGE[] =
    "usage: beertv-record [--pictures N] OUTDIR\n"
    "  Records the show into OUTDIR/beertv.cast (asciicast v2) and OUTDIR/beertv.wav.\n"
    "  --pictures N  stop after N pictures of the song, ending as after ESC\n";

[[noreturn]] void usage_error(const char* why) {
    std::fprintf(stderr, "beertv-record: %s\n%s", why, USAGE);
    std::exit(2);
}

options parse_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (arg == "--pictures") {
            if (i + 1 >= argc) usage_error("--pictures needs a number");
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(argv[++i], &end, 10);
            if (errno != 0 || end == argv[i] || *end != 0 || n == 0 || n > 0xFFFFFFFFul)
                usage_error("--pictures needs a whole number from 1");
            o.picture_limit = uint32_t(n);
        } else if (!arg.empty() && arg[0] == '-') {
            usage_error(("unknown option " + arg).c_str());
        } else if (o.directory.empty()) {
            o.directory = arg;
        } else {
            usage_error("only one OUTDIR");
        }
    }
    if (o.directory.empty()) usage_error("no OUTDIR given");
    while (o.directory.size() > 1 && o.directory.back() == '/') o.directory.pop_back();
    return o;
}

// The directory is made when missing; it must end up a writable directory.
bool prepare_directory(const std::string& directory) {
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "beertv-record: cannot make %s: %s\n", directory.c_str(), std::strerror(errno));
        return false;
    }
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) {
        std::fprintf(stderr, "beertv-record: %s: %s\n", directory.c_str(), std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "beertv-record: %s: %s\n", directory.c_str(), std::strerror(ENOTDIR));
        return false;
    }
    if (access(directory.c_str(), W_OK | X_OK) != 0) {
        std::fprintf(stderr, "beertv-record: %s: %s\n", directory.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

volatile sig_atomic_t recording_child = 0;

// Ctrl-C and friends: the recording is abandoned, nothing partial stays.
void abandon(int signal_number) {
    if (recording_child > 0) kill(recording_child, SIGKILL);
    discard_partial_files();
    static constexpr char MESSAGE[] = "\nbeertv-record: interrupted; nothing was kept\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
    _exit(128 + signal_number);
}

void install_abandon_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = abandon;
    sigfillset(&action.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

double seconds_now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void show_progress(const char* what, double done, double started) {
    const double elapsed = seconds_now() - started;
    const double left = done > 0.001 ? elapsed * (1.0 - done) / done : 0.0;
    std::fprintf(stderr, "\rbeertv-record: %s %3d%%, %d:%02d left ", what, int(done * 100.0), int(left) / 60,
                 int(left) % 60);
    std::fflush(stderr);
}

// Runs the show in a child process, which ends when the show does.
bool record_cast_and_sound(const options& o, const output_file& cast, const output_file& wav) {
    auto* progress = static_cast<capture_progress*>(
        mmap(nullptr, sizeof(capture_progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (progress == MAP_FAILED) {
        std::perror("beertv-record: mmap");
        return false;
    }
    new (progress) capture_progress;

    capture_settings settings;
    settings.cast_path = cast.partial_path;
    settings.wav_path = wav.partial_path;
    settings.cast_shown = cast.final_path;
    settings.wav_shown = wav.final_path;
    settings.title = "beertv";
    settings.picture_limit = o.picture_limit;
    settings.progress = progress;

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("beertv-record: fork");
        return false;
    }
    if (child == 0) record_show(settings);
    recording_child = child;

    const double song_frames = o.picture_limit != 0 ? double(o.picture_limit - 1) * PICTURE_INTERVAL + 1
                                                    : double(SONG_PATTERNS) * PATTERN_SAMPLES;
    const bool report = isatty(STDERR_FILENO) == 1;
    const double started = seconds_now();
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(child, &status, report ? WNOHANG : 0);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) {
            std::perror("beertv-record: waitpid");
            return false;
        }
        if (report) {
            show_progress("recording", double(progress->song_frames_done.load()) / song_frames, started);
            usleep(200000);
        }
    }
    recording_child = 0;
    if (report) std::fputs("\n", stderr);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "beertv-record: the show ended by signal %d\n", WTERMSIG(status));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse_options(argc, argv);
    if (!prepare_directory(o.directory)) return 1;
    install_abandon_handlers();

    const output_file cast = make_output_file(o.directory, "beertv.cast");
    const output_file wav = make_output_file(o.directory, "beertv.wav");
    track_partial(cast);
    track_partial(wav);
    if (!record_cast_and_sound(o, cast, wav) || !publish(cast) || !publish(wav)) {
        discard_partial_files();
        return 1;
    }
    return 0;
}
