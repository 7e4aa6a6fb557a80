/*
 * Replays the recorded terminal events onto a screen, draws it once per video frame and pipes the
 * raw gray pixels to a single ffmpeg process that can write both files. Time is counted in sound
 * frames throughout, which keeps picture and sound aligned. After the last frame the pipe is
 * closed and ffmpeg waited for; then the MP4's text track is turned off, and only then are the
 * files checked against the expected frame counts.
 */
#include "recorder/video_maker.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/time_grid.h"
#include "common/write_all.h"
#include "recorder/video_picture.h"
#include "recorder/media_check.h"
#include "recorder/mp4_text_tracks.h"
#include "recorder/progress_line.h"
#include "recorder/subprocess.h"
#include "replay/terminal_screen.h"

namespace {

std::vector<std::string> ffmpeg_arguments(const video_settings& s) {
    // The order of the inputs matters, since the -map options name them by number: 0 is the piped
    // pictures, 1 the sound, 2 the captions. The frame rate is given as a fraction, so no rounding
    // makes the pictures drift from the sound.
    std::vector<std::string> a = {s.ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                  "-f", "rawvideo", "-pix_fmt", "gray",
                                  "-video_size", std::to_string(VIDEO_WIDTH) + "x" + std::to_string(VIDEO_HEIGHT),
                                  "-framerate", std::to_string(SAMPLE_RATE) + "/" + std::to_string(VIDEO_FRAME_SOUND_FRAMES), "-i", "pipe:0", "-i", media_file_argument(s.wav_path),
                                  "-i", media_file_argument(s.captions_path)};
    // The captions: a subtitle stream a player shows only when asked (the
    // picture and the sound stay the ones played by default). The MP4's text
    // track is enabled by its muxer all the same, and turned off after.
    const std::vector<std::string> captions = {"-map", "2:s:0", "-metadata:s:s:0", "language=eng",
                                               "-metadata:s:s:0", "title=The countdown", "-disposition:v:0", "default",
                                               "-disposition:a:0", "default", "-disposition:s:0", "0"};
    // ffmpeg applies output options to the next output file only, so each file repeats its maps
    // and the caption options.
    if (!s.mp4_path.empty()) {
        // The sound is longer than the pictures by less than a frame, the
        // pictures longer than the sound by the held ending: neither is cut.
        a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20",
                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k"});
        a.insert(a.end(), captions.begin(), captions.end());
        a.insert(a.end(), {"-c:s", "mov_text", "-movflags", "+faststart", "-f", "mp4", media_file_argument(s.mp4_path)});
    }
    if (!s.lossless_path.empty()) {
        a.insert(a.end(), {"-map", "0:v:0", "-map", "1:a:0", "-c:v", "ffv1", "-level", "3", "-slices", "16", "-pix_fmt", "gray", "-c:a", "flac"});
        a.insert(a.end(), captions.begin(), captions.end());
        a.insert(a.end(), {"-c:s", "webvtt", "-f", "matroska", media_file_argument(s.lossless_path)});
    }
    return a;
}

}  // namespace

uint64_t video_frame_count(uint64_t sound_frames) {
    // Rounds up so that a last partial frame is shown, then adds the hold: 2048 sound frames give
    // 2 + 43 = 45, and 2049 give 3 + 43 = 46.
    return (sound_frames + VIDEO_FRAME_SOUND_FRAMES - 1) / VIDEO_FRAME_SOUND_FRAMES + VIDEO_HOLD_FRAMES;
}

bool make_video(const cast_recording& cast, uint64_t sound_frames, const console_font& font,
                const video_settings& settings, std::string& error) {
    const video_frame_layout layout = layout_for(font);
    // A zero scale also stands for a font without a valid size; it is refused before ffmpeg is
    // started.
    if (layout.scale == 0) {
        error = "the font is too big for the video";
        return false;
    }
    spawned_program ffmpeg;
    if (!spawn_program(ffmpeg_arguments(settings), true, ffmpeg, error)) return false;
    // A failing ffmpeg closes the pipe: that must be an error here, not a signal.
    signal(SIGPIPE, SIG_IGN);

    terminal_screen screen = blank_terminal_screen();
    std::vector<uint8_t> pixels;
    // Fills the pixels for the frames before the first event, which would otherwise have nothing
    // to send.
    draw_video_frame(screen, font, layout, pixels);
    const uint64_t frames = video_frame_count(sound_frames);
    size_t next_event = 0;
    bool written = true;
    progress_line line = start_progress("video");
    for (uint64_t k = 0; k < frames && written; ++k) {
        const uint64_t frame_start = k * VIDEO_FRAME_SOUND_FRAMES;
        bool changed = false;
        // Relies on events in time order, as next_event only moves forward. An event at sound
        // frame 1500 is passed over for frame 1, which starts at 1024, and taken for frame 2,
        // which starts at 2048. Several events due by one frame are all fed, but only their final
        // screen is drawn.
        for (; next_event < cast.events.size() && frames_at(cast.events[next_event].microseconds) <= frame_start;
             ++next_event) {
            if (cast.events[next_event].code != "o") continue;
            feed_terminal(screen, cast.events[next_event].data);
            changed = true;
        }
        // Without a change the previous pixels are sent again, which saves the drawing.
        if (changed) draw_video_frame(screen, font, layout, pixels);
        written = write_all(ffmpeg.input, pixels.data(), pixels.size()) == 0;
        show_progress(line, double(k + 1) / double(frames));
    }
    std::string ffmpeg_error;
    // Called even after a failed write: it closes the pipe, which tells ffmpeg the pictures are
    // over, reaps it and collects its own explanation.
    const bool ffmpeg_ok = wait_program(ffmpeg, ffmpeg_error);
    end_progress(line, ffmpeg_ok && written);
    if (!ffmpeg_ok || !written) {
        // When ffmpeg succeeded although a write failed, it has no reason to give, so one is
        // supplied.
        error = "ffmpeg " + (ffmpeg_ok ? std::string("stopped reading the frames") : ffmpeg_error);
        return false;
    }
    // This alters the finished MP4, so it comes before the check, which then sees the file in its
    // final state.
    if (!settings.mp4_path.empty() && !turn_text_tracks_off(settings.mp4_path, error)) {
        error = "ffmpeg's MP4 is not as expected: " + error;
        return false;
    }
    for (const std::string* path : {&settings.mp4_path, &settings.lossless_path}) {
        if (path->empty()) continue;
        // The picture count includes the held ending, while the sound count does not.
        const media_expectation expected{settings.ffprobe, *path, frames, sound_frames};
        if (!check_media_file(expected, error)) {
            error = "ffmpeg's " + std::string(path == &settings.mp4_path ? "MP4" : "MKV") + " is not whole: " + error;
            return false;
        }
    }
    return true;
}
