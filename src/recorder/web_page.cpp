#include "recorder/web_page.h"

#include <unistd.h>

#include "page/page_text.h"
#include "recorder/media_check.h"
#include "recorder/output_files.h"
#include "recorder/subprocess.h"

bool make_web_page(const cast_recording& cast, const web_settings& s, std::string& error) {
    page_settings settings;
    settings.sound_frames = s.sound_frames;
    settings.live = s.air.live;
    settings.epoch_seconds = s.air.epoch_seconds;
    settings.captions = s.captions;
    page_text text;
    if (!make_page_text(cast, settings, text, error)) return false;

    output_file page, show, sound;
    if (!create_output_file(s.directory, PAGE_FILE_NAME, page, error) ||
        !create_output_file(s.directory, PAGE_SCREENS_FILE_NAME, show, error) ||
        !create_output_file(s.directory, PAGE_SOUND_FILE_NAME, sound, error))
        return false;
    // ffmpeg writes the sound by its name.
    close(sound.descriptor);

    if (!write_output_text(show, text.screens_script, error)) return false;
    const std::vector<std::string> encode = {s.ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                             "-i", media_file_argument(s.wav_path), "-c:a", "libopus", "-b:a", "128k",
                                             "-f", "ogg", media_file_argument(sound.partial_path)};
    if (!run_program(encode, error)) return error = std::string("ffmpeg making ") + PAGE_SOUND_FILE_NAME + " " + error, false;
    const media_expectation expected{s.ffprobe, sound.partial_path, 0, s.sound_frames};
    if (!check_media_file(expected, error)) return error = std::string("ffmpeg's ") + PAGE_SOUND_FILE_NAME + " is not whole: " + error, false;
    if (!write_output_text(page, text.html, error)) return false;
    // The page last: once it is there, all it needs is there.
    for (const output_file* f : {&show, &sound, &page})
        if (!publish(*f, error)) return false;
    return true;
}
