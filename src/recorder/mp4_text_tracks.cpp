#include "recorder/mp4_text_tracks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t TRACK_ENABLED = 0x01;  // the lowest bit of a tkhd's flags

struct box {
    long long start = 0, size = 0, header = 0;  // size includes the header
    char type[5] = {};
};

uint64_t big_endian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// The box whose header is at p, of which `readable` bytes can be read, in a
// space of `room` bytes; false when it does not fit there.
bool parse_box(const uint8_t* p, long long readable, long long room, box& b) {
    if (readable < 8) return false;
    b.size = (long long)big_endian(p, 4);
    std::memcpy(b.type, p + 4, 4);
    b.header = 8;
    if (b.size == 1) {
        if (readable < 16) return false;
        const uint64_t large = big_endian(p + 8, 8);
        if (large > uint64_t(INT64_MAX)) return false;
        b.size = (long long)large;
        b.header = 16;
    } else if (b.size == 0) {
        b.size = room;  // to the end of what holds it
    }
    return b.size >= b.header && b.size <= room;
}

// The box at `at` of the bytes [0, end).
bool box_at(const uint8_t* bytes, long long at, long long end, box& b) {
    b.start = at;
    return parse_box(bytes + at, end - at, end - at, b);
}

// The first child of that type in [from, to), found with box_at.
bool child(const uint8_t* bytes, long long from, long long to, const char* type, box& found, bool& whole) {
    for (long long at = from; at < to;) {
        box b;
        if (!box_at(bytes, at, to, b)) {
            whole = false;
            return false;
        }
        if (std::memcmp(b.type, type, 4) == 0) {
            found = b;
            return true;
        }
        at += b.size;
    }
    return false;
}

bool fail(std::string& error, const std::string& why) {
    error = why;
    return false;
}

}  // namespace

bool turn_text_tracks_off(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(error, "cannot open " + path + ": " + std::strerror(errno));
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } closing{fd};
    const off_t file_size = lseek(fd, 0, SEEK_END);
    if (file_size < 0) return fail(error, "cannot read " + path + ": " + std::strerror(errno));

    // The top level, a header at a time, to the movie box.
    box movie;
    for (long long at = 0;; at += movie.size) {
        if (file_size - at < 8) return fail(error, "no movie box in " + path);
        uint8_t header[16] = {};
        const long long readable = file_size - at < 16 ? file_size - at : 16;
        if (pread(fd, header, size_t(readable), at) != ssize_t(readable))
            return fail(error, "cannot read " + path + ": " + std::strerror(errno));
        movie.start = at;
        if (!parse_box(header, readable, file_size - at, movie))
            return fail(error, "a box runs past the end of " + path);
        if (std::memcmp(movie.type, "moov", 4) == 0) break;
    }
    if (movie.size > MP4_MOVIE_BOX_LIMIT) return fail(error, "the movie box of " + path + " is too big");

    std::vector<uint8_t> bytes(size_t(movie.size));
    if (pread(fd, bytes.data(), bytes.size(), movie.start) != ssize_t(bytes.size()))
        return fail(error, "cannot read the movie box of " + path);

    // Each track: its handler says what it carries, its header holds the flag.
    std::vector<long long> flags_at;
    bool whole = true;
    for (long long track_at = movie.header; track_at < movie.size;) {
        box b;
        if (!box_at(bytes.data(), track_at, movie.size, b)) return fail(error, "a box runs past the movie box in " + path);
        track_at += b.size;
        if (std::memcmp(b.type, "trak", 4) != 0) continue;
        box header, media, handler;
        if (!child(bytes.data(), b.start + b.header, b.start + b.size, "tkhd", header, whole) ||
            !child(bytes.data(), b.start + b.header, b.start + b.size, "mdia", media, whole) ||
            !child(bytes.data(), media.start + media.header, media.start + media.size, "hdlr", handler, whole) ||
            header.size < header.header + 4 || handler.size < handler.header + 12)
            return fail(error, whole ? "a track without its header or handler in " + path
                                     : "a box runs past its track in " + path);
        // hdlr: version and flags, a zero, then the handler's type.
        const uint8_t* type = bytes.data() + handler.start + handler.header + 8;
        if (std::memcmp(type, "sbtl", 4) == 0 || std::memcmp(type, "text", 4) == 0)
            flags_at.push_back(header.start + header.header + 3);  // the flags' last byte
    }
    if (flags_at.empty()) return fail(error, "no text track in " + path);
    for (const long long place : flags_at) {
        const uint8_t cleared = uint8_t(bytes[size_t(place)] & ~TRACK_ENABLED);
        if (pwrite(fd, &cleared, 1, movie.start + place) != 1)
            return fail(error, "cannot write " + path + ": " + std::strerror(errno));
    }
    return true;
}
