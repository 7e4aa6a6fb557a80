// The web page: OUTDIR/page/index.html, the player, with the show's screens
// beside it in beertv-show.js and its sound as Opus in beertv.ogg (which starts at
// the first sample on every player that honours its pre-skip). The screens
// are the recorder's own terminal states, so the page interprets no terminal
// stream. Nothing needs a server: the page plays opened from the file as
// from any static host, with or without range requests.
#pragma once
#include <cstdint>
#include <string>

#include "page/captions.h"
#include "replay/asciicast.h"

// The page in its live mode airs the show on the channel's schedule
// (air_schedule.h) instead of playing it on demand.
struct web_air_settings {
    bool live = false;
    int64_t epoch_seconds = 0;
};

struct web_settings {
    std::string ffmpeg;
    std::string ffprobe;  // checks what ffmpeg made
    std::string directory;
    std::string wav_path;
    uint64_t sound_frames = 0;  // the whole sound, as in the WAV
    web_air_settings air;
    const caption_track* captions = nullptr;
};

// Writes the three files into the page's folder under temporary names, checks the sound ffmpeg
// made, and renames them into place; false with the reason in error.
bool make_web_page(const cast_recording& cast, const web_settings& settings, std::string& error);
