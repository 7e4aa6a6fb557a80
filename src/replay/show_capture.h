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
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

// The label of the marker event the capture puts where the song starts.
inline constexpr char SONG_MARKER[] = "song";

// Shared with the process that waits for the recording: how far it is, and
// how it ended. The waiting process publishes nothing unless complete is
// set, whatever the exit status says.
struct capture_progress {
    std::atomic<uint64_t> song_frames_done{0};
    std::atomic<bool> complete{false};    // both files written whole and closed
    std::atomic<int> ending_signal{0};    // a termination signal that cut the show short
    char error[512] = {};                 // why the recording failed, for the waiting process to print
};

struct capture_settings {
    int cast_fd = -1;           // where the events go (a partial file, open for writing)
    int wav_fd = -1;            // where the sound goes
    std::string cast_shown;     // the names in error messages
    std::string wav_shown;
    std::string title;
    uint32_t picture_limit = 0;  // see show_settings
    capture_progress* progress = nullptr;
};

// Never returns: the show ends the process, with status 0 when both files are
// complete, and 1 (with the reason in progress->error, or the signal in
// progress->ending_signal) when one could not be written or a signal ended
// the show.
// Called in a child of the recorder process, with every signal blocked.
[[noreturn]] void record_show(const capture_settings& settings, pid_t recorder);
