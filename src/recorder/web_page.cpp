#include "recorder/web_page.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/time_grid.h"
#include "page/page_text.h"
#include "recorder/media_check.h"
#include "recorder/output_files.h"
#include "recorder/progress_line.h"
#include "recorder/subprocess.h"

namespace {

// In ffmpeg's -progress output: how much of the sound it has encoded.
constexpr char ENCODED_TIME_KEY[] = "out_time_us=";

}  // namespace

bool make_web_page(const cast_recording& cast, const web_settings& s, std::string& error) {
    page_settings settings;
    settings.sound_frames = s.sound_frames;
    settings.live = s.air.live;
    settings.epoch_seconds = s.air.epoch_seconds;
    settings.captions = s.captions;
    page_text text;
    if (!make_page_text(cast, settings, text, error)) return false;

    output_file page, show, sound;
    std::string folder;
    if (!make_page_folder(s.directory, folder, error) || !create_output_file(folder, PAGE_FILE_NAME, page, error) ||
        !create_output_file(folder, PAGE_SCREENS_FILE_NAME, show, error) ||
        !create_output_file(folder, PAGE_SOUND_FILE_NAME, sound, error))
        return false;
    // ffmpeg writes the sound by its name.
    close(sound.descriptor);

    if (!write_output_text(show, text.screens_script, error)) return false;
    // Bit-exact: the same sound makes the same file (the Ogg stream's serial
    // number is otherwise random), so a page published again is not new to
    // every cache. ffmpeg tells how far it is on its standard output.
    const std::vector<std::string> encode = {s.ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-nostats",
                                             "-progress", "pipe:1", "-y", "-i", media_file_argument(s.wav_path),
                                             "-c:a", "libopus", "-b:a", "128k", "-fflags", "+bitexact", "-flags:a",
                                             "+bitexact", "-f", "ogg", media_file_argument(sound.partial_path)};
    progress_line line = start_progress("page sound");
    const double sound_microseconds = double(s.sound_frames) * 1e6 / SAMPLE_RATE;
    const auto show_encoded = [&](std::string_view said) {
        const size_t at = said.rfind(ENCODED_TIME_KEY);
        if (at == std::string_view::npos || sound_microseconds <= 0) return;
        const double encoded = std::strtod(said.data() + at + std::strlen(ENCODED_TIME_KEY), nullptr);
        show_progress(line, std::clamp(encoded / sound_microseconds, 0.0, 1.0));
    };
    const bool encoded = run_program_watching(encode, show_encoded, error);
    end_progress(line, encoded);
    if (!encoded) return error = std::string("ffmpeg making ") + PAGE_SOUND_FILE_NAME + " " + error, false;
    const media_expectation expected{s.ffprobe, sound.partial_path, 0, s.sound_frames};
    if (!check_media_file(expected, error)) return error = std::string("ffmpeg's ") + PAGE_SOUND_FILE_NAME + " is not whole: " + error, false;
    if (!write_output_text(page, text.html, error)) return false;
    // The page last: once it is there, all it needs is there.
    for (const output_file* f : {&show, &sound, &page})
        if (!publish(*f, error)) return false;
    return true;
}
