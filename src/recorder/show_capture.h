// Runs the show's own code in this process with its sound going to the
// recording output and its standard output caught at every flush: each flush
// becomes one "o" event of the asciicast, timed by the sound written.
//
// Time of an event, in sound frames: before the song, the frames written
// before the flush; in the song, a picture painted right after frame N is
// stamped N (it is on screen while frame N plays), so every picture lies on
// the song's 2048-frame grid; the ending is stamped with all the frames
// written, the end of the sound.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// Shared with the process that waits for the recording, for its progress line.
struct capture_progress {
    std::atomic<uint64_t> song_frames_done{0};
};

struct capture_settings {
    std::string cast_path;      // where the events go (a temporary name)
    std::string wav_path;       // where the sound goes (a temporary name)
    std::string cast_shown;     // the names in error messages
    std::string wav_shown;
    std::string title;
    uint32_t picture_limit = 0;  // see show_settings
    capture_progress* progress = nullptr;
};

// Never returns: the show ends the process, with status 0 when both files are
// complete and 1 (after a message on standard error) when one could not be
// written.
[[noreturn]] void record_show(const capture_settings& settings);
