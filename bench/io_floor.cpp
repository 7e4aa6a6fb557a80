// The cost of the show's output alone: the same writes its file mode makes,
// with nothing computed. A 44-byte header through a stdio stream, then one
// four-byte write(2) per sample frame straight to the descriptor.
//   io_floor FILE [FRAMES]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr long WHOLE_RUN_FRAMES = 32965632;  // intro and song of a complete run
constexpr int HEADER_BYTES = 44;
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [FRAMES]\n", argv[0]);
        return 2;
    }
    const long frames = argc > 2 ? std::atol(argv[2]) : WHOLE_RUN_FRAMES;
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const unsigned char header[HEADER_BYTES] = {'R', 'I', 'F', 'F'};
    std::fwrite(header, 1, sizeof header, out);
    std::fflush(out);
    const int fd = fileno(out);
    unsigned char frame[4] = {0x10, 0x27, 0x10, 0x27};
    for (long i = 0; i < frames; ++i) {
        frame[0] = (unsigned char)i;  // changing bytes, as sound has
        frame[2] = frame[0];
        if (write(fd, frame, 4) != 4) return 1;
    }
    return 0;
}
