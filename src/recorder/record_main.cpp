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

#include "common/standard_descriptors.h"
#include "replay/asciicast.h"
#include "music/sample_bank.h"
#include "page/captions.h"
#include "recorder/console_font.h"
#include "recorder/output_files.h"
#include "recorder/progress_line.h"
#include "recorder/record_options.h"
#include "recorder/show_recording.h"
#include "recorder/subprocess.h"
#include "recorder/video_maker.h"
#include "recorder/web_page.h"

namespace {

// Both stay empty unless a video or the web page is asked for.
struct helper_programs {
    std::string ffmpeg;
    std::string ffprobe;
};

// Ctrl-C and friends: the helpers are ended and reaped first, so nothing is
// written after the unfinished files are removed; finished ones stay.
void abandon(int signal_number) {
    stop_recording_child();
    stop_helper_program();
    discard_partial_files();
    static constexpr char MESSAGE[] = "\nbeertv-record: interrupted; unfinished files removed\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, MESSAGE, sizeof MESSAGE - 1);
    // _exit skips the exit handlers and the flushing of stdio, which a signal handler must not
    // run. SIGINT, number 2, gives status 130.
    _exit(128 + signal_number);
}

void install_abandon_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = abandon;
    // Blocks other signals while abandon runs, so a second Ctrl-C can't interrupt the cleanup.
    sigfillset(&action.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// Tries the paths in order and keeps the first font that loads; if none does, the message carries
// the reason of a failed attempt.
bool load_video_font(console_font& font) {
    std::string error;
    for (const std::string& path : default_font_paths())
        if (load_console_font(path, font, error)) return true;
    report_error("no console font for the video (" + error + "); it comes with console-setup-linux");
    return false;
}

// A file that can't be opened leaves the text empty, and parse_cast decides on that as on any
// other text.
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
    report_error(path + ": " + error);
    return false;
}

// Derived from the file's size alone: 176,444 bytes less 44, divided by 4, make 44,100 frames. A
// missing or shorter file gives 0.
uint64_t sound_frames_in(const std::string& wav_path) {
    struct stat status;
    if (stat(wav_path.c_str(), &status) != 0 || status.st_size < 44) return 0;
    return uint64_t(status.st_size - 44) / 4;
}

// A partial file that ffmpeg writes by its name.
bool create_for_ffmpeg(const std::string& directory, const char* name, output_file& file) {
    std::string error;
    if (!create_output_file(directory, name, file, error)) return report_error(error), false;
    // Only the descriptor goes; the empty file stays and remains registered, so an interrupted
    // ffmpeg run is still cleaned up. The -1 marks that there is nothing left to close.
    close(file.descriptor);
    file.descriptor = -1;
    return true;
}

bool publish_or_report(const output_file& file) {
    std::string error;
    if (!publish(file, error)) return report_error(error), false;
    return true;
}

// Creates a partial file for each video asked for, has one make_video call fill them, then
// publishes. The sound and captions are read under their final names, so both must be published
// before this. On failure the partial files are left for main to discard.
bool make_videos(const record_options& o, const helper_programs& helpers, const console_font& font,
                 const cast_recording& recording, const output_file& wav, const output_file& captions) {
    output_file mp4, mkv;
    video_settings settings;
    settings.ffmpeg = helpers.ffmpeg;
    settings.ffprobe = helpers.ffprobe;
    settings.wav_path = wav.final_path;
    settings.captions_path = captions.final_path;
    if (o.video) {
        if (!create_for_ffmpeg(o.directory, MP4_FILE_NAME, mp4)) return false;
        settings.mp4_path = mp4.partial_path;
    }
    if (o.lossless) {
        if (!create_for_ffmpeg(o.directory, LOSSLESS_FILE_NAME, mkv)) return false;
        settings.lossless_path = mkv.partial_path;
    }
    std::string error;
    if (!make_video(recording, sound_frames_in(wav.final_path), font, settings, error)) {
        report_error("the video: " + error);
        return false;
    }
    // A video that wasn't asked for counts as done. If the MP4 can't be published, the lossless
    // file isn't tried; if only the lossless one fails, the MP4 stays.
    return (!o.video || publish_or_report(mp4)) && (!o.lossless || publish_or_report(mkv));
}

// OUTDIR/beertv.vtt: the numbers the voice says, from where the song puts
// its words (the zero word decoded for its length).
bool write_captions(const std::string& directory, const caption_track& track, output_file& file) {
    std::string error;
    // write_output_text closes the descriptor, so nothing is closed here. A failure leaves the
    // partial file to main.
    if (!create_output_file(directory, CAPTIONS_FILE_NAME, file, error) || !write_output_text(file, webvtt_text(track), error))
        return report_error(error), false;
    return publish_or_report(file);
}

}  // namespace

// Records first, publishes the cast and the sound, then makes everything else from those two
// finished files. A failure in a later step ends with status 1 but leaves what was already
// published.
int main(int argc, char** argv) {
    // Closed standard descriptors would be taken by the files and the pipes
    // opened below.
    if (!open_closed_standard_descriptors()) return 1;
    // Installed before the first file is created, so no partial file exists without a handler to
    // remove it.
    install_abandon_handlers();
    const record_options o = parse_record_options(argc, argv);
    // Everything that can be found missing is looked for before the long work.
    helper_programs helpers;
    console_font font;
    if (o.video || o.lossless || o.web) {
        helpers.ffmpeg = find_on_path("ffmpeg");
        helpers.ffprobe = find_on_path("ffprobe");
        if (helpers.ffmpeg.empty() || helpers.ffprobe.empty()) {
            report_error("ffmpeg and ffprobe (of the ffmpeg package) are not both on PATH; --video, --lossless and --web need them");
            return 1;
        }
    }
    // The web page needs the helper programs but not this font, so --web alone doesn't load it.
    if ((o.video || o.lossless) && !load_video_font(font)) return 1;
    std::string error;
    // Must precede every create_output_file, since claiming deletes files with partial names.
    // Nothing is registered yet, so a failure here has nothing to discard.
    if (!claim_output_directory(o.directory, error)) {
        report_error(error);
        return 1;
    }

    output_file cast, wav;
    // If the second creation fails, the first file is already registered, hence the discard.
    if (!create_output_file(o.directory, CAST_FILE_NAME, cast, error) ||
        !create_output_file(o.directory, WAV_FILE_NAME, wav, error)) {
        report_error(error);
        discard_partial_files();
        return 1;
    }
    const bool recorded = record_cast_and_sound(o.picture_limit, cast, wav, error);
    // Both descriptors are closed whether the recording succeeded or not, and before the files are
    // renamed and read back.
    close(cast.descriptor);
    close(wav.descriptor);
    if (!recorded) {
        report_error(error);
        discard_partial_files();
        return 1;
    }
    // Publishing the cast deletes the earlier recording, so this waits until the new one has
    // succeeded. If the sound then fails, the cast stays and only the sound's partial file is
    // discarded.
    if (!publish_or_report(cast) || !publish_or_report(wav)) {
        discard_partial_files();
        return 1;
    }
    cast_recording recording;
    // Needs no discard: both files have been published and nothing else is registered.
    if (!read_recording(cast.final_path, recording)) return 1;
    const uint64_t sound_frames = sound_frames_in(wav.final_path);
    // Timed from the recording read back and the sound's length. The same track goes into the
    // captions file and, below, to the web page.
    const caption_track captions = countdown_captions(song_start_frame(recording), sound_frames, zero_word_length());
    output_file captions_file;
    if (!write_captions(o.directory, captions, captions_file)) {
        discard_partial_files();
        return 1;
    }
    // Comes after write_captions, because the videos take the captions from the published file.
    if ((o.video || o.lossless) && !make_videos(o, helpers, font, recording, wav, captions_file)) {
        discard_partial_files();
        return 1;
    }
    if (o.web) {
        web_settings web;
        web.ffmpeg = helpers.ffmpeg;
        web.ffprobe = helpers.ffprobe;
        web.directory = o.directory;
        web.wav_path = wav.final_path;
        web.sound_frames = sound_frames;
        // Only a pointer is handed over; captions lives until main returns, well past
        // make_web_page.
        web.captions = &captions;
        web.air.live = o.live;
        web.air.epoch_seconds = o.epoch_seconds;
        if (!make_web_page(recording, web, error)) {
            report_error("the web page: " + error);
            discard_partial_files();
            return 1;
        }
    }
    return 0;
}
