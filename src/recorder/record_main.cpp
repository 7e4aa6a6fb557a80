// beertv-record [--video] [--lossless] [--web] [--pictures N] OUTDIR: the
// show's exact recording, as an asciicast and its sound, and made from them a
// video and a web page.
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
#include <new>
#include <string>

#include "common/time_grid.h"
#include "recorder/asciicast.h"
#include "recorder/console_font.h"
#include "recorder/output_files.h"
#include "recorder/show_capture.h"
#include "recorder/subprocess.h"
#include "recorder/video_maker.h"
#include "recorder/web_page.h"
#include "runner/show.h"

namespace {

struct options {
    std::string directory;
    uint32_t picture_limit = 0;
    bool video = false;
    bool lossless = false;
    bool web = false;
};

constexpr char USAGE[] =
    "usage: beertv-record [--video] [--lossless] [--web] [--pictures N] OUTDIR\n"
    "  Records the show into OUTDIR/beertv.cast (asciicast v2) and OUTDIR/beertv.wav.\n"
    "  --video       also OUTDIR/beertv.mp4 (H.264 and AAC, made with ffmpeg)\n"
    "  --lossless    also OUTDIR/beertv.mkv (FFV1 and FLAC, for archiving)\n"
    "  --web         also OUTDIR/index.html, beertv.cast.gz and beertv.ogg (Opus),\n"
    "                a page that plays the recording from an HTTP server\n"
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
        } else if (arg == "--video") {
            o.video = true;
        } else if (arg == "--lossless") {
            o.lossless = true;
        } else if (arg == "--web") {
            o.web = true;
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
    if (report) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) show_progress("recording", 1.0, started);
        std::fputs("\n", stderr);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFSIGNALED(status))
        std::fprintf(stderr, "beertv-record: the show ended by signal %d\n", WTERMSIG(status));
    return false;
}

bool load_video_font(console_font& font) {
    std::string error;
    for (const std::string& path : default_font_paths())
        if (load_console_font(path, font, error)) return true;
    std::fprintf(stderr, "beertv-record: no console font for the video (%s); it comes with console-setup-linux\n",
                 error.c_str());
    return false;
}

bool read_recording(const std::string& path, cast_recording& cast) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "re")) {
        char chunk[1 << 16];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        std::fclose(file);
    }
    std::string error;
    if (parse_cast(text, cast, error)) return true;
    std::fprintf(stderr, "beertv-record: %s: %s\n", path.c_str(), error.c_str());
    return false;
}

uint64_t sound_frames_in(const std::string& wav_path) {
    struct stat status;
    if (stat(wav_path.c_str(), &status) != 0 || status.st_size < 44) return 0;
    return uint64_t(status.st_size - 44) / 4;
}

bool make_videos(const options& o, const std::string& ffmpeg, const console_font& font, const output_file& cast,
                 const output_file& wav) {
    cast_recording recording;
    if (!read_recording(cast.final_path, recording)) return false;
    const output_file mp4 = make_output_file(o.directory, "beertv.mp4");
    const output_file mkv = make_output_file(o.directory, "beertv.mkv");
    video_settings settings;
    settings.ffmpeg = ffmpeg;
    settings.wav_path = wav.final_path;
    if (o.video) settings.mp4_path = mp4.partial_path, track_partial(mp4);
    if (o.lossless) settings.lossless_path = mkv.partial_path, track_partial(mkv);
    settings.report_progress = isatty(STDERR_FILENO) == 1;
    std::string error;
    if (!make_video(recording, sound_frames_in(wav.final_path), font, settings, error)) {
        std::fprintf(stderr, "beertv-record: the video: %s\n", error.c_str());
        return false;
    }
    return (!o.video || publish(mp4)) && (!o.lossless || publish(mkv));
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse_options(argc, argv);
    // Everything that can be found missing is looked for before the long work.
    std::string ffmpeg;
    console_font font;
    if (o.video || o.lossless || o.web) {
        ffmpeg = find_on_path("ffmpeg");
        if (ffmpeg.empty()) {
            std::fprintf(stderr, "beertv-record: ffmpeg is not on PATH; --video, --lossless and --web need it\n");
            return 1;
        }
    }
    if ((o.video || o.lossless) && !load_video_font(font)) return 1;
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
    if ((o.video || o.lossless) && !make_videos(o, ffmpeg, font, cast, wav)) {
        discard_partial_files();
        return 1;
    }
    if (o.web) {
        web_settings web;
        web.ffmpeg = ffmpeg;
        web.directory = o.directory;
        web.cast_path = cast.final_path;
        web.wav_path = wav.final_path;
        std::string error;
        if (!make_web_page(web, error)) {
            std::fprintf(stderr, "beertv-record: the web page: %s\n", error.c_str());
            discard_partial_files();
            return 1;
        }
    }
    return 0;
}
