// The web page: OUTDIR/index.html with the recording beside it, compressed
// (beertv.cast.gz), and the sound as Opus (beertv.ogg), which starts at the
// first sample on every player that honours its pre-skip. Served by any
// HTTP server that answers range requests, it plays and seeks.
#pragma once
#include <cstdint>
#include <string>

struct web_settings {
    std::string ffmpeg;
    std::string ffprobe;    // checks what ffmpeg made
    std::string directory;
    std::string cast_path;  // the finished recording
    std::string wav_path;
    uint64_t sound_frames = 0;  // in the WAV
};

// Writes the three files under temporary names, checks the sound ffmpeg
// made, and renames them into place; false with the reason in error.
bool make_web_page(const web_settings& settings, std::string& error);
