// The 44-byte RIFF/WAVE header of rada.wav: 16-bit stereo PCM at the song's
// sample rate, sized for 99 patterns of the song until the end tells the
// truth.
#pragma once
#include <cstdint>

#include "audio/audio_output.h"
#include "common/time_grid.h"

inline constexpr int WAVE_HEADER_BYTES = 44;
inline constexpr int WAVE_RIFF_SIZE_OFFSET = 4;
inline constexpr int WAVE_DATA_SIZE_OFFSET = 40;
// The RIFF size counts everything after its own field: the header's other 36
// bytes and the data.
inline constexpr uint32_t WAVE_RIFF_SIZE_BEYOND_DATA = WAVE_HEADER_BYTES - 8;

constexpr void put_le32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

struct wave_header_bytes {
    unsigned char bytes[WAVE_HEADER_BYTES];
};

constexpr wave_header_bytes make_wave_header() {
    constexpr uint32_t data_bytes = uint32_t(SONG_PATTERNS) * PATTERN_SAMPLES * SAMPLE_FRAME_BYTES;
    wave_header_bytes h{{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                         16, 0, 0, 0,  // format chunk size
                         1, 0,         // integer PCM
                         2, 0,         // channels
                         0, 0, 0, 0,   // frames per second
                         0, 0, 0, 0,   // bytes per second
                         SAMPLE_FRAME_BYTES, 0,
                         16, 0,        // bits per sample
                         'd', 'a', 't', 'a', 0, 0, 0, 0}};
    put_le32(h.bytes + WAVE_RIFF_SIZE_OFFSET, data_bytes + WAVE_RIFF_SIZE_BEYOND_DATA);
    put_le32(h.bytes + 24, uint32_t(SAMPLE_RATE));
    put_le32(h.bytes + 28, uint32_t(SAMPLE_RATE) * SAMPLE_FRAME_BYTES);
    put_le32(h.bytes + WAVE_DATA_SIZE_OFFSET, data_bytes);
    return h;
}

inline constexpr wave_header_bytes WAVE_HEADER = make_wave_header();
inline constexpr const unsigned char (&wave_header)[WAVE_HEADER_BYTES] = WAVE_HEADER.bytes;

// The header's two sizes made true for data_bytes of sound, written in place
// at the start of the file; async-signal-safe. 0, or the reason: EFBIG when
// they do not fit in the header, or that of the write that failed.
int patch_wave_sizes(int fd, uint64_t data_bytes);
