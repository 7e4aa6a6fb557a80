#include <unistd.h>

#include "audio/audio_output.h"

FILE* audio_out = nullptr;
int audio_out_fd = -1;

void write_output_frame(const unsigned char frame[4]) {
    if (audio_out_fd < 0) return;
    // Results not examined: a full disk or a vanished device must not stop the show.
    [[maybe_unused]] ssize_t written = write(audio_out_fd, frame, 4);
}

void flush_output() {
    if (audio_out != nullptr) std::fflush(audio_out);
}
