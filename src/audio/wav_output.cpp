#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_output.h"
#include "audio/wave_header.h"

namespace {
constexpr char WAV_FILE_NAME[] = "rada.wav";
}

void open_file_output() {
    std::printf("Passing beer to %s\n", WAV_FILE_NAME);
    audio_out = std::fopen(WAV_FILE_NAME, "w");
    if (audio_out == nullptr) {
        std::perror(WAV_FILE_NAME);
        std::exit(-1);
    }
    audio_out_fd = fileno(audio_out);
    std::fwrite(wave_header, 1, sizeof wave_header, audio_out);
    std::fflush(audio_out);
}

// The fixed sizes of the header are right only for a song without its intro;
// at the end they are replaced by the sizes of what the file really holds.
void finish_file_output() {
    const int fd = audio_out_fd;
    if (fd < 0) return;
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_size < WAVE_HEADER_BYTES) return;
    const uint64_t data_bytes = uint64_t(status.st_size) - WAVE_HEADER_BYTES;
    if (data_bytes > 0xFFFFFFFFull - WAVE_RIFF_SIZE_BEYOND_DATA) return;
    unsigned char riff_size[4], data_size[4];
    put_le32(riff_size, uint32_t(data_bytes + WAVE_RIFF_SIZE_BEYOND_DATA));
    put_le32(data_size, uint32_t(data_bytes));
    [[maybe_unused]] ssize_t a = pwrite(fd, riff_size, 4, WAVE_RIFF_SIZE_OFFSET);
    [[maybe_unused]] ssize_t b = pwrite(fd, data_size, 4, WAVE_DATA_SIZE_OFFSET);
}
