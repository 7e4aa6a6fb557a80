// The page as text, made from a recording: index.html (the player, its
// style and scripts inlined, the poster in the screen's place) and
// beertv-show.js (the screens and what the page knows of the show), as
// `beertv-record --web` writes them and the channel serves them. The sound
// file beside them, beertv.ogg, is each program's own to make.
#pragma once
#include <cstdint>
#include <string>

#include "page/captions.h"
#include "replay/asciicast.h"

// The page, and what it loads beside itself (the page's script is told
// the two names).
inline constexpr char PAGE_FILE_NAME[] = "index.html";
inline constexpr char PAGE_SCREENS_FILE_NAME[] = "beertv-show.js";
inline constexpr char PAGE_SOUND_FILE_NAME[] = "beertv.ogg";

struct page_settings {
    uint64_t sound_frames = 0;  // the whole sound
    // The live mode airs the show on the channel's schedule (air_schedule.h)
    // instead of playing it on demand.
    bool live = false;
    int64_t epoch_seconds = 0;
    const caption_track* captions = nullptr;
};

struct page_text {
    std::string html;
    std::string screens_script;
};

// False with the reason in error.
bool make_page_text(const cast_recording& cast, const page_settings& settings, page_text& page, std::string& error);
