// The built-in recordings, decoded once per test binary by the program's own
// start-up step, and a reader of their MPEG frame headers.
#pragma once
#include <cstdint>
#include <vector>

#include "assets/clips.h"
#include "music/sample_bank_testing.h"

// Record i of the decode order, after decode_all_clips has run once.
inline const sample_clip& decoded(int clip_index) {
    static const bool decoded_once = (decode_all_clips(), true);
    (void)decoded_once;
    return *clip_records[clip_index];
}

inline constexpr int VERSE_CLIP = 0, NUMBER_WORDS_CLIP = 5, ZERO_WORD_CLIP = 6, TEEN_WORDS_CLIP = 7;

struct frame_header {
    int32_t offset;
    int32_t size;
    int version_bits;     // 3 = MPEG-1
    int layer_bits;       // 1 = Layer III
    int protection_bit;   // 1 = no CRC
    int bitrate_index;    // 5 = 64 kbit/s for MPEG-1 Layer III
    int sample_rate_index;  // 0 = 44100 Hz for MPEG-1
    int channel_mode;     // 3 = single channel
};

// Walks the frames from the first byte, each frame's size taken from its own
// header. Stops at the first bytes that are not a frame header.
inline std::vector<frame_header> read_frames(const unsigned char* bytes, int32_t count,
                                             int32_t* end_offset) {
    static const int MPEG1_LAYER3_KBPS[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                              112, 128, 160, 192, 224, 256, 320, 0};
    static const int MPEG1_RATES[4] = {44100, 48000, 32000, 0};
    std::vector<frame_header> frames;
    int32_t offset = 0;
    while (offset + 4 <= count) {
        const unsigned char* h = bytes + offset;
        if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) break;
        frame_header frame{};
        frame.offset = offset;
        frame.version_bits = (h[1] >> 3) & 3;
        frame.layer_bits = (h[1] >> 1) & 3;
        frame.protection_bit = h[1] & 1;
        frame.bitrate_index = h[2] >> 4;
        frame.sample_rate_index = (h[2] >> 2) & 3;
        frame.channel_mode = h[3] >> 6;
        const int padding = (h[2] >> 1) & 1;
        const int kbps = MPEG1_LAYER3_KBPS[frame.bitrate_index];
        const int rate = MPEG1_RATES[frame.sample_rate_index];
        if (kbps == 0 || rate == 0) break;
        frame.size = 144 * kbps * 1000 / rate + padding;
        frames.push_back(frame);
        offset += frame.size;
    }
    *end_offset = offset;
    return frames;
}
