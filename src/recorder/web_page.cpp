#include "recorder/web_page.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recorder/media_check.h"
#include "recorder/output_files.h"
#include "recorder/subprocess.h"
#include "recorder/web_player_page.h"

namespace {

bool compress_file(const std::string& from, const output_file& to_file, std::string& error) {
    const std::string& to = to_file.final_path;
    FILE* in = std::fopen(from.c_str(), "re");
    if (in == nullptr) return error = from + ": " + std::strerror(errno), false;
    gzFile out = gzdopen(to_file.descriptor, "wb9");
    if (out == nullptr) {
        std::fclose(in);
        return error = to + ": " + std::strerror(errno != 0 ? errno : ENOMEM), false;
    }
    char chunk[1 << 16];
    size_t n = 0;
    bool ok = true;
    while (ok && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) ok = gzwrite(out, chunk, unsigned(n)) == int(n);
    ok = ok && !std::ferror(in);
    std::fclose(in);
    const int errno_then = errno;
    const bool closed = gzclose(out) == Z_OK;
    if (ok && closed) return true;
    error = to + ": " + std::strerror(errno_then != 0 ? errno_then : EIO);
    return false;
}

bool write_text_file(const output_file& file, const char* text, std::string& error) {
    const std::string& path = file.final_path;
    FILE* out = fdopen(file.descriptor, "w");
    if (out == nullptr) return error = path + ": " + std::strerror(errno), false;
    const size_t length = std::strlen(text);
    bool ok = std::fwrite(text, 1, length, out) == length;
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) error = path + ": " + std::strerror(errno);
    return ok;
}

}  // namespace

bool make_web_page(const web_settings& s, std::string& error) {
    output_file page, cast, sound;
    if (!create_output_file(s.directory, "index.html", page, error) ||
        !create_output_file(s.directory, "beertv.cast.gz", cast, error) ||
        !create_output_file(s.directory, "beertv.ogg", sound, error))
        return false;
    // ffmpeg writes the sound by its name.
    close(sound.descriptor);

    if (!compress_file(s.cast_path, cast, error)) return false;
    const std::vector<std::string> encode = {s.ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                             "-i", media_file_argument(s.wav_path), "-c:a", "libopus", "-b:a", "128k",
                                             "-f", "ogg", media_file_argument(sound.partial_path)};
    if (!run_program(encode, error)) return error = "ffmpeg making beertv.ogg " + error, false;
    const media_expectation expected{s.ffprobe, sound.partial_path, 0, s.sound_frames};
    if (!check_media_file(expected, error)) return error = "ffmpeg's beertv.ogg is not whole: " + error, false;
    if (!write_text_file(page, WEB_PLAYER_PAGE, error)) return false;
    // The page last: once it is there, all it needs is there.
    for (const output_file* f : {&cast, &sound, &page})
        if (!publish(*f, error)) return false;
    return true;
}
