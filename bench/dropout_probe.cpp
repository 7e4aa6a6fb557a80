// Counts where a recording of a piece of sound lost it, for the benchmark of
// live sound under load: the show's recording and the reference client's are
// measured against the same piece the same way.
//   dropout_probe PIECE.raw RECORDING.raw
// Both raw 16-bit little-endian stereo at 44100 Hz. Prints one line:
// "windows W gaps G inserted I skipped S lost L" (I and S in seconds); each
// gap's place on
// standard error.
#include <cstdio>
#include <cstdlib>

#include "sound_match.h"
#include "support/files.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PIECE.raw RECORDING.raw\n", argv[0]);
        return 2;
    }
    constexpr long WINDOW_FRAMES = 4410;  // a tenth of a second
    const std::vector<float> piece = stereo_frames(read_file(argv[1]), 0, ~size_t(0));
    const std::vector<float> recording = stereo_frames(read_file(argv[2]), 0, ~size_t(0));
    const dropout_count count = count_dropouts(piece, recording, WINDOW_FRAMES);
    std::printf("windows %d gaps %d inserted %.3f skipped %.3f lost %d\n", count.windows, count.gaps,
                double(count.inserted_frames) / 44100.0, double(count.skipped_frames) / 44100.0,
                count.lost_windows);
    for (const auto& [at, frames] : count.gap_list)
        std::fprintf(stderr, "%s %.3f s at %.3f s of the piece\n", frames > 0 ? "silence of" : "skipped",
                     double(std::abs(frames)) / 44100.0, double(at) / 44100.0);
    return count.windows > 0 ? 0 : 1;
}
