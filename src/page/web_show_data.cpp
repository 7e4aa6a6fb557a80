/*
 * Packs a screen track into text that a script can carry: frame numbers and characters become one
 * byte string, which is gzipped and written in base64 as the last field of an object literal,
 * after the plain facts. Nothing is kept between calls. A zlib failure travels up as an empty
 * string, which make_page_text turns into its error.
 */
#include "page/web_show_data.h"

#include <zlib.h>

#include "common/time_grid.h"

namespace {

constexpr int GZIP_WINDOW_BITS = 15 + 16;  // deflate with the gzip wrapper
constexpr int MEMORY_LEVEL = 9;

// Shifts rather than copying memory, so the order holds on any host: 258 goes out as 2, 1, 0, 0.
void append_u32_le(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out += char((value >> shift) & 0xff);
}

// No count stands in front, so a reader must know the number of frames to find the characters:
// after three frames they start at byte 12.
std::string screens_payload(const screen_track& track) {
    std::string payload;
    payload.reserve(track.frames.size() * 4 + track.cells.size());
    for (uint32_t frame : track.frames) append_u32_le(payload, frame);
    payload.append(track.cells.data(), track.cells.size());
    return payload;
}

}  // namespace

std::string gzip_bytes(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, GZIP_WINDOW_BITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // The bound is the worst case for these settings, so it is asked after deflateInit2 and lets
    // one Z_FINISH call write the whole stream.
    std::string out(deflateBound(&stream, uLong(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Even empty input yields a gzip header and trailer, so an empty result can only mean failure.
    return result == Z_STREAM_END ? out : std::string();
}

std::string base64(std::string_view bytes) {
    static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts keep bytes above 127 from sign-extending. Bytes 77, 97, 110 split into
        // digits 19, 22, 5, 46: TWFu.
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += DIGITS[(n >> shift) & 63];
    }
    // A single byte left over, 77, becomes TQ==; two, 77 and 97, become TWE=.
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | (two ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += DIGITS[(n >> 18) & 63];
        out += DIGITS[(n >> 12) & 63];
        out += two ? DIGITS[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string web_show_script(const screen_track& track, const web_show_facts& facts) {
    const std::string compressed = gzip_bytes(screens_payload(track));
    if (compressed.empty()) return {};
    std::string air = "null";
    if (facts.live)
        air = "{\"epoch\": " + std::to_string(facts.epoch_seconds) +
              ", \"break_frames\": " + std::to_string(facts.break_frames) + "}";
    std::string script = "// The screens of one beertv recording, for index.html beside it.\nbeertvShow({";
    script += "\"columns\": " + std::to_string(RECORDING_COLUMNS);
    script += ", \"rows\": " + std::to_string(RECORDING_ROWS);
    script += ", \"frame_rate\": " + std::to_string(SAMPLE_RATE);
    script += ", \"sound_frames\": " + std::to_string(facts.sound_frames);
    script += ", \"song_frame\": " + std::to_string(facts.song_frame);
    script += ", \"screen_count\": " + std::to_string(screen_count(track));
    script += ", \"air\": " + air;
    script += ", \"captions\": [";
    for (int i = 0; facts.captions != nullptr && i < facts.captions->count; ++i) {
        const caption_cue& cue = facts.captions->cues[size_t(i)];
        script += i > 0 ? ", [" : "[";
        script += std::to_string(cue.start_frame);
        script += ", ";
        script += std::to_string(cue.end_frame);
        script += ", \"";
        script += caption_text(cue.number);
        script += "\"]";
    }
    script += "]";
    // Base64 has no quote or backslash, so the literal needs no escaping.
    script += ",\n\"screens\": \"" + base64(compressed) + "\"});\n";
    return script;
}
