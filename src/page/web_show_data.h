// beertv-show.js: what the page needs to know of one recording, as a script
// (a script loads from a file:// page, where a fetch is refused). It calls
// beertvShow({...}) with the screen's size, the sound's length, the song's
// start, the schedule in the live mode, the captions (first frame, frame
// past the last, text), and the screens themselves: the
// frame of each as 32-bit little-endian numbers, then every screen's
// characters, gzip-compressed and in base64.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "page/captions.h"
#include "replay/screen_track.h"

struct web_show_facts {
    uint64_t sound_frames = 0;
    uint64_t song_frame = 0;
    bool live = false;
    int64_t epoch_seconds = 0;
    uint64_t break_frames = 0;
    const caption_track* captions = nullptr;  // none when null
};

std::string web_show_script(const screen_track& track, const web_show_facts& facts);
// Gzip at the highest level; empty only when zlib fails.
std::string gzip_bytes(std::string_view bytes);
std::string base64(std::string_view bytes);
