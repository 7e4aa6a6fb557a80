// The channel's sound as a test receives it: the Ogg pages of a stream
// checked one by one, the stream decoded by ffmpeg, and where in the show's
// own sound the decoded sound lies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/timeline.h"

struct ogg_page_view {
    size_t offset = 0;  // in the bytes
    size_t size = 0;
    uint32_t sequence = 0;
    uint64_t granule = 0;
    bool crc_right = false;
};

// The pages from the start of the bytes while whole pages follow each
// other; `rest` is where the first one that is not whole starts.
std::vector<ogg_page_view> ogg_pages_of(const std::string& bytes, size_t& rest);

// The show's sound, recorded in this process once (16-bit stereo frames).
const show_sound& recorded_show_sound();

// Decodes an Ogg stream with ffmpeg to 16-bit stereo at 44100; the frames
// as the mean of their channels, empty on failure.
std::vector<float> decoded_frames(const std::string& ogg, const std::string& directory);

// Where in the show's sound the decoded sound starts: its first frame lines
// up with show frame `frame` (near `expected`, within search_frames), with
// this similarity over a couple of seconds.
struct placed_sound {
    long frame = -1;
    double similarity = 0;
};
placed_sound place_in_show(const std::vector<float>& decoded, long expected, long search_frames);

// The air frame (since the epoch, in the period) at a realtime moment.
long air_position_at(int64_t epoch, const timespec& when);
