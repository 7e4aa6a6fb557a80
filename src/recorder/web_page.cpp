#include "recorder/web_page.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "recorder/output_files.h"
#include "recorder/subprocess.h"
#include "recorder/web_player_page.h"

namespace {

bool compress_file(const std::string& from, const std::string& to, std::string& error) {
    FILE* in = std::fopen(from.c_str(), "re");
    if (in == nullptr) return error = from + ": " + std::strerror(errno), false;
    gzFile out = gzopen(to.c_str(), "wb9");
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

bool write_text_file(const std::string& path, const char* text, std::string& error) {
    FILE* out = std::fopen(path.c_str(), "we");
    if (out == nullptr) return error = path + ": " + std::strerror(errno), false;
    const size_t length = std::strlen(text);
    bool ok = std::fwrite(text, 1, length, out) == length;
    ok = (std::fclose(out) == 0) && ok;
    if (!ok) error = path + ": " + std::strerror(errno);
    return ok;
}

}  // namespace

bool make_web_page(const web_settings& s, std::string& error) {
    const output_file page = make_output_file(s.directory, "index.html");
    const output_file cast = make_output_file(s.directory, "beertv.cast.gz");
    const output_file sound = make_output_file(s.directory, "beertv.ogg");
    for (const output_file* f : {&page, &cast, &sound}) track_partial(*f);

    if (!compress_file(s.cast_path, cast.partial_path, error)) return false;
    const std::vector<std::string> encode = {s.ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                                             "-i", s.wav_path, "-c:a", "libopus", "-b:a", "128k", "-f", "ogg",
                                             sound.partial_path};
    if (!run_program(encode, error)) return error = "ffmpeg making beertv.ogg " + error, false;
    if (!write_text_file(page.partial_path, WEB_PLAYER_PAGE, error)) return false;
    // The page last: once it is there, all it needs is there.
    for (const output_file* f : {&cast, &sound, &page})
        if (!publish(*f)) return error = "cannot rename into " + f->final_path, false;
    return true;
}
