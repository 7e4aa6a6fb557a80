// What ffmpeg made, checked before it takes a final name: ffmpeg may exit 0
// after a write failed on the last bytes. ffprobe must read every packet
// without an error, the video must have exactly the frames piped in, and the
// sound must end where the recording's does.
#pragma once
#include <cstdint>
#include <string>

struct media_expectation {
    std::string ffprobe;
    std::string path;
    uint64_t video_frames = 0;  // 0: a file with no video
    uint64_t sound_frames = 0;  // of the recording, SAMPLE_RATE a second
};

// True when the file holds what was expected; otherwise the reason in error.
bool check_media_file(const media_expectation& expected, std::string& error);
