// The 44-byte RIFF/WAVE header of rada.wav: 16-bit stereo PCM at 44100 Hz,
// sized for 99 patterns of the song.
#pragma once
#include <cstdint>

inline constexpr int WAVE_HEADER_BYTES = 44;
inline constexpr int WAVE_RIFF_SIZE_OFFSET = 4;
inline constexpr int WAVE_DATA_SIZE_OFFSET = 40;
// The RIFF size counts everything after its own field: the header's other 36
// bytes and the data.
inline constexpr uint32_t WAVE_RIFF_SIZE_BEYOND_DATA = WAVE_HEADER_BYTES - 8;
inline constexpr uint32_t WAVE_DATA_BYTES = 128950272u;  // 99 x 325632 x 4

constexpr void put_le32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = (unsigned char)(value >> (8 * i));
}

inline constexpr unsigned char wave_header[WAVE_HEADER_BYTES] = {
    'R', 'I', 'F', 'F', 0x24, 0xA0, 0xAF, 0x07,  // 128950308
    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
    16, 0, 0, 0,                                  // format chunk size
    1, 0,                                         // integer PCM
    2, 0,                                         // channels
    0x44, 0xAC, 0, 0,                             // 44100 frames per second
    0x10, 0xB1, 0x02, 0,                          // 176400 bytes per second
    4, 0,                                         // bytes per frame
    16, 0,                                        // bits per sample
    'd', 'a', 't', 'a', 0x00, 0xA0, 0xAF, 0x07,  // 128950272
};
