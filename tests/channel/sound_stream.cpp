/*
 * Takes an Ogg stream apart into checked pages, and finds which moment of the show its sound comes
 * from. For the second, the stream is decoded by ffmpeg into files in a given directory, and the
 * decoded frames are then matched against the show's own sound, recorded once per process. The
 * match searches around an expected frame, which a clock time and the schedule's epoch can supply.
 * Failed decoding or matching gives an empty or default result, while failure to record the show
 * aborts.
 */
#include "sound_stream.h"

#include <cstdio>
#include <cstdlib>

#include "channel_session.h"
#include "common/time_grid.h"
#include "schedule/air_schedule.h"
#include "sound_match.h"
#include "support/child_process.h"
#include "support/files.h"

namespace {

// Ogg's CRC runs high bit first from zero with no final inversion, so zlib's crc32 would not agree
// with it.
uint32_t ogg_crc(const unsigned char* bytes, size_t length) {
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            // Entry 1 shows the step: 0x01000000 shifts seven times to 0x80000000, and the eighth
            // shift yields 0x04c11db7.
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xff];
    return crc;
}

uint64_t le(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

std::vector<ogg_page_view> ogg_pages_of(const std::string& bytes, size_t& rest) {
    std::vector<ogg_page_view> pages;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t at = 0;
    while (at + 27 <= bytes.size() && bytes.compare(at, 4, "OggS") == 0) {
        const size_t segments = b[at + 26];
        if (at + 27 + segments > bytes.size()) break;
        size_t body = 0;
        // The segment table's bytes add up to the body: 255 and 10 make a page of 27 + 2 + 265 =
        // 294 bytes.
        for (size_t i = 0; i < segments; ++i) body += b[at + 27 + i];
        const size_t size = 27 + segments + body;
        if (at + size > bytes.size()) break;
        std::string page = bytes.substr(at, size);
        auto* p = reinterpret_cast<unsigned char*>(page.data());
        const uint32_t stated = uint32_t(le(p + 22, 4));
        // The checksum is computed with its own field zeroed, hence the copy and reading the
        // stated value first.
        p[22] = p[23] = p[24] = p[25] = 0;
        pages.push_back({at, size, uint32_t(le(b + at + 18, 4)), le(b + at + 6, 8), ogg_crc(p, size) == stated});
        at += size;
    }
    // Where the first incomplete page or foreign byte begins; the input's size if all was pages.
    rest = at;
    return pages;
}

// Never freed, so the reference stays valid until the process ends.
const show_sound& recorded_show_sound() {
    static show_sound* sound = [] {
        auto* s = new show_sound;
        timeline aired;
        std::string error;
        if (!record_timeline(aired, error, 0, s)) {
            std::fprintf(stderr, "recording the sound: %s\n", error.c_str());
            std::abort();
        }
        return s;
    }();
    return *sound;
}

std::vector<float> decoded_frames(const std::string& ogg, const std::string& directory) {
    const std::string in = directory + "/stream.ogg", out = directory + "/stream.raw";
    write_file(in, ogg);
    child_setup setup;
    setup.argv = {find_program("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", in,
                  "-ar", "44100", "-ac", "2", "-f", "s16le", out};
    setup.stderr_path = directory + "/ffmpeg.err";
    const child_result result = run_to_end(setup, std::chrono::seconds(60));
    // ffmpeg's reason stays in ffmpeg.err.
    if (!result.exited || result.status != 0) return {};
    return stereo_frames(read_file(out), 0, SIZE_MAX);
}

placed_sound place_in_show(const std::vector<float>& decoded, long expected, long search_frames) {
    const show_sound& sound = recorded_show_sound();
    // The first moments of a decoder joined mid-stream are left out.
    const long skip = SAMPLE_RATE / 5, length = 2 * SAMPLE_RATE;
    if (long(decoded.size()) < skip + length) return {};
    const std::vector<float> window(decoded.begin() + skip, decoded.begin() + skip + length);
    // In seconds, expecting 10 and searching 1 either way compares against 9.2 to 13.2; a match at
    // lag 1 gives 9.2 + 1 - 0.2 = 10.
    const long from = std::max(0L, expected + skip - search_frames);
    const long to = std::min(long(sound.frame_count), expected + skip + length + search_frames);
    std::vector<float> show(size_t(to - from));
    for (long i = from; i < to; ++i)
        show[size_t(i - from)] = (float(sound.frames[2 * i]) + float(sound.frames[2 * i + 1])) / 2;
    const alignment a = best_alignment(window, show, 0, long(show.size()) - length);
    if (a.lag < 0) return {};
    return {from + a.lag - skip, a.similarity};
}

long air_position_at(int64_t epoch, const timespec& when) {
    return long(air_position(when.tv_sec, when.tv_nsec, epoch, air_period_frames(recorded_timeline().show_frames)));
}
