// The video: one frame per 1024 sound frames, SAMPLE_RATE/1024 a second, so
// every intro burst and every picture of the song starts exactly on a frame.
// Frame k shows the screen after every event stamped at or before sound
// frame 1024 k, so an event stamped N is visible from the first frame that
// starts at or after sound frame N. The sound starts with the first frame; after the sound
// the final screen is held for a second, so the ending can be read.
#pragma once
#include <string>

#include "replay/asciicast.h"
#include "recorder/console_font.h"

inline constexpr int VIDEO_FRAME_SOUND_FRAMES = 1024;
inline constexpr int VIDEO_HOLD_FRAMES = 43;

struct video_settings {
    std::string ffmpeg;
    std::string ffprobe;        // checks what ffmpeg made
    std::string wav_path;
    std::string mp4_path;       // H.264 (yuv420p) and AAC; empty: none
    std::string lossless_path;  // Matroska with FFV1 and FLAC; empty: none
    std::string captions_path;  // WebVTT, put in both as a subtitle stream that is off by default
};

// The number of video frames for a sound of that many frames.
uint64_t video_frame_count(uint64_t sound_frames);
// Pipes the frames into ffmpeg, with a progress line on a terminal, and
// checks the files it made; false, with the reason (and ffmpeg's own
// messages) in error, when ffmpeg could not be run or failed, or a file is
// not whole.
bool make_video(const cast_recording& cast, uint64_t sound_frames, const console_font& font,
                const video_settings& settings, std::string& error);
