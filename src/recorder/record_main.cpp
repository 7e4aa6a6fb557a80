// beertv-record [--video] [--lossless] [--web [--live]] [--pictures N] OUTDIR: the
// show's exact recording, as an asciicast and its sound, and made from them a
// video and a web page.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "recorder/asciicast.h"
#include "recorder/console_font.h"
#include "recorder/output_files.h"
#include "recorder/record_options.h"
#include "recorder/show_recording.h"
#include "recorder/subprocess.h"
#include "recorder/video_maker.h"
#include "recorder/web_page.h"

namespace {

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

// Ctrl-C and friends: the unfinished files are removed; finished ones stay.
void abandon(int signal_number) {
    stop_recording_child();
    discard_partial_files();
    static constexpr char MESSAGE[] = "\nbeertv-record: interrupted; unfinished files removed\n";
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

bool make_videos(const record_options& o, const std::string& ffmpeg, const console_font& font, const output_file& cast,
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
    std::string error;
    if (!make_video(recording, sound_frames_in(wav.final_path), font, settings, error)) {
        std::fprintf(stderr, "beertv-record: the video: %s\n", error.c_str());
        return false;
    }
    return (!o.video || publish(mp4)) && (!o.lossless || publish(mkv));
}

}  // namespace

int main(int argc, char** argv) {
    const record_options o = parse_record_options(argc, argv);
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
    if (!record_cast_and_sound(o.picture_limit, cast, wav) || !publish(cast) || !publish(wav)) {
        discard_partial_files();
        return 1;
    }
    if ((o.video || o.lossless) && !make_videos(o, ffmpeg, font, cast, wav)) {
        discard_partial_files();
        return 1;
    }
    if (o.web) {
        cast_recording recording;
        if (!read_recording(cast.final_path, recording)) return 1;
        web_settings web;
        web.ffmpeg = ffmpeg;
        web.directory = o.directory;
        web.wav_path = wav.final_path;
        web.sound_frames = sound_frames_in(wav.final_path);
        web.air.live = o.live;
        web.air.epoch_seconds = o.epoch_seconds;
        std::string error;
        if (!make_web_page(recording, web, error)) {
            std::fprintf(stderr, "beertv-record: the web page: %s\n", error.c_str());
            discard_partial_files();
            return 1;
        }
    }
    return 0;
}
