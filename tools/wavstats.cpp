// Levels of a rada.wav: peak, RMS per pattern and the share of frames at the
// mixer's clip limit, over the main loop's part of the file (its last
// 99 patterns; the intro's frames before them are left out).
//
// usage: wavstats [rada.wav]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/time_grid.h"

namespace {

// Bytes skipped ahead of the first frame. Both the frame count and the seek below rely on it, so
// the samples must start exactly here.
constexpr long WAVE_HEADER_BYTES = 44;
// Widened before the multiplication, so the product is computed in 64 bits.
constexpr int64_t MAIN_LOOP_FRAMES = int64_t(SONG_PATTERNS) * PATTERN_SAMPLES;
// Output values are clipped to +-1.2 and scaled by 20000.
constexpr int CLIP_LIMIT = 24000;

// Level relative to the 16-bit full scale of 32768: 24000 gives 20 * log10(0.732), about -2.7.
// Silence has no logarithm, so it is reported as -999.
double to_dbfs(double value) { return value > 0.0 ? 20.0 * std::log10(value / 32768.0) : -999.0; }

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "rada.wav";
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "wavstats: cannot open %s\n", path);
        return 1;
    }
    std::fseek(file, 0, SEEK_END);
    const long bytes = std::ftell(file);
    // A frame is two 16-bit samples, 4 bytes; the division drops an incomplete last frame. If
    // ftell fails with -1 or the file is shorter than its header, the count is zero or negative
    // and the check below rejects it.
    const int64_t frames = (bytes - WAVE_HEADER_BYTES) / 4;
    if (frames < MAIN_LOOP_FRAMES) {
        std::fprintf(stderr, "wavstats: %s holds %lld frames, fewer than the song's %lld\n", path,
                     (long long)frames, (long long)MAIN_LOOP_FRAMES);
        return 1;
    }
    // Counted back from the end, so an intro of any length is skipped; this is 0 when the file
    // holds the main loop alone.
    const int64_t first_frame = frames - MAIN_LOOP_FRAMES;
    std::fseek(file, WAVE_HEADER_BYTES + long(first_frame) * 4, SEEK_SET);

    std::printf("%s: %lld frames, main loop from frame %lld\n", path, (long long)frames,
                (long long)first_frame);
    std::printf("pattern  rms    rms_dBFS  peak   clipped\n");
    std::vector<int16_t> block(2 * std::size_t(PATTERN_SAMPLES));
    int peak = 0;
    int64_t clipped_total = 0;
    double sum_squares_total = 0.0;
    // The minimum starts above any RMS that 16-bit samples can reach, so the first pattern
    // replaces it.
    double rms_min = 1e9, rms_max = 0.0;
    for (int pattern = 0; pattern < SONG_PATTERNS; ++pattern) {
        if (std::fread(block.data(), 4, std::size_t(PATTERN_SAMPLES), file) != std::size_t(PATTERN_SAMPLES)) {
            std::fprintf(stderr, "wavstats: %s ends early\n", path);
            return 1;
        }
        double sum_squares = 0.0;
        int pattern_peak = 0;
        int64_t clipped = 0;
        for (int32_t i = 0; i < PATTERN_SAMPLES; ++i) {
            const int left = block[2 * std::size_t(i)];
            const int right = block[2 * std::size_t(i) + 1];
            // The louder channel decides, so a frame with both channels at the limit counts as one
            // clipped frame. The samples are already int here, so the magnitude of -32768 fits.
            const int magnitude = std::max(std::abs(left), std::abs(right));
            pattern_peak = std::max(pattern_peak, magnitude);
            if (magnitude >= CLIP_LIMIT) ++clipped;
            // RMS is taken from the left channel alone, unlike the peak and the clip count.
            sum_squares += double(left) * left;
        }
        const double rms = std::sqrt(sum_squares / PATTERN_SAMPLES);
        rms_min = std::min(rms_min, rms);
        rms_max = std::max(rms_max, rms);
        // The squares are summed, not the pattern RMS values, because RMS values do not average:
        // equal-length patterns at 3000 and 4000 give about 3536 together, not 3500.
        sum_squares_total += sum_squares;
        clipped_total += clipped;
        peak = std::max(peak, pattern_peak);
        std::printf("%7d  %6.0f  %7.1f  %5d  %lld\n", pattern, rms, to_dbfs(rms), pattern_peak,
                    (long long)clipped);
    }
    std::fclose(file);
    const double rms = std::sqrt(sum_squares_total / double(MAIN_LOOP_FRAMES));
    std::printf("peak %d (%.1f dBFS)\n", peak, to_dbfs(peak));
    std::printf("rms %.0f (%.1f dBFS), per pattern %.0f to %.0f (%.1f to %.1f dBFS)\n", rms,
                to_dbfs(rms), rms_min, rms_max, to_dbfs(rms_min), to_dbfs(rms_max));
    std::printf("frames at the clip limit (|sample| >= %d): %lld of %lld = %.4f%%\n", CLIP_LIMIT,
                (long long)clipped_total, (long long)MAIN_LOOP_FRAMES,
                100.0 * double(clipped_total) / double(MAIN_LOOP_FRAMES));
    return 0;
}
