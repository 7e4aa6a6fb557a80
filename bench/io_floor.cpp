// The cost of the show's output alone: the same writes the show makes, with
// nothing computed. One four-byte write(2) per sample frame straight to the
// descriptor.
//   io_floor FILE [FRAMES]   as file mode: a 44-byte header through a stdio
//                            stream, then the frames (a whole run's by default)
//   io_floor --dsp [FRAMES]  as device mode: /dev/dsp opened and set up by the
//                            show's own device output (format, rate, stereo,
//                            space, fragments), then the frames through it (a
//                            minute by default)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_output.h"

namespace {
constexpr long WHOLE_RUN_FRAMES = 32965632;  // intro and song of a complete run
constexpr long DEVICE_FRAMES = 44100 * 60;
constexpr int HEADER_BYTES = 44;

int open_file(const char* path) {
    FILE* out = std::fopen(path, "w");
    if (out == nullptr) return -1;
    const unsigned char header[HEADER_BYTES] = {'R', 'I', 'F', 'F'};
    std::fwrite(header, 1, sizeof header, out);
    std::fflush(out);
    return fileno(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE|--dsp [FRAMES]\n", argv[0]);
        return 2;
    }
    const bool device = std::strcmp(argv[1], "--dsp") == 0;
    const long frames = argc > 2 ? std::atol(argv[2]) : device ? DEVICE_FRAMES : WHOLE_RUN_FRAMES;
    unsigned char frame[4] = {0x10, 0x27, 0x10, 0x27};
    if (device) {
        // The device's buffer and so its cost depend on the set-up: the
        // show's own, which exits with its message on failure.
        device_output.open();
        for (long i = 0; i < frames; ++i) {
            frame[0] = (unsigned char)i;  // changing bytes, as sound has
            frame[2] = frame[0];
            device_output.write_frame(frame);
        }
        return 0;
    }
    const int fd = open_file(argv[1]);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    for (long i = 0; i < frames; ++i) {
        frame[0] = (unsigned char)i;  // changing bytes, as sound has
        frame[2] = frame[0];
        if (write(fd, frame, 4) != 4) return 1;
    }
    return 0;
}
