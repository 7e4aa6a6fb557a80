/*
 * Encodes a sound length as a WAV header's two little-endian sizes and overwrites them, RIFF size
 * first.
 */
#include "audio/wave_header.h"

#include <cerrno>

#include "common/write_all.h"

int patch_wave_sizes(int fd, uint64_t data_bytes) {
    // At most 4294967259 bytes pass, so adding 36 cannot wrap 32 bits; beyond that neither field
    // is touched.
    if (data_bytes > 0xFFFFFFFFull - WAVE_RIFF_SIZE_BEYOND_DATA) return EFBIG;
    unsigned char riff_size[4], data_size[4];
    put_le32(riff_size, uint32_t(data_bytes + WAVE_RIFF_SIZE_BEYOND_DATA));
    put_le32(data_size, uint32_t(data_bytes));
    const int error = write_all_at(fd, riff_size, sizeof riff_size, WAVE_RIFF_SIZE_OFFSET);
    return error != 0 ? error : write_all_at(fd, data_size, sizeof data_size, WAVE_DATA_SIZE_OFFSET);
}
