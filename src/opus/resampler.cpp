/*
 * Converts the rate with a polyphase filter: a table holds one set of 32 weights for each of the
 * 160 positions an output frame can take between two input frames. An output frame's place follows
 * from the count of frames produced so far, so calls may ask for any number of frames and join
 * without a seam. The source is read in place and has to stay alive as long as the resampler is
 * used.
 */
#include "opus/resampler.h"

#include <cmath>

namespace {

constexpr int TAPS = 2 * RESAMPLE_HALF_TAPS;
// Passes up to 95% of the input's Nyquist frequency (about 20.9 kHz).
constexpr double CUTOFF = 0.95;
constexpr double KAISER_BETA = 8.0;

struct phase_table {
    float taps[RESAMPLE_OUT][TAPS];
};

// The power series of the modified Bessel function I0, each term made from the one before.
double bessel_i0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// Phase p puts the output moment p/160 of an input frame after input frame
// n; tap k weighs input frame n - HALF_TAPS + 1 + k.
phase_table make_table() {
    phase_table table{};
    const double pi = std::acos(-1.0);
    for (int p = 0; p < RESAMPLE_OUT; ++p) {
        // Phase 1 lies 147/160 past its input frame, phase 2 at 294 % 160 = 134, so 134/160.
        const double fraction = double((int64_t(p) * RESAMPLE_IN) % RESAMPLE_OUT) / RESAMPLE_OUT;
        double sum = 0;
        double weights[TAPS];
        for (int k = 0; k < TAPS; ++k) {
            const double t = double(k - RESAMPLE_HALF_TAPS + 1) - fraction;
            const double x = CUTOFF * t;
            const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double w = t / RESAMPLE_HALF_TAPS;
            const double window = std::fabs(w) >= 1 ? 0 : bessel_i0(KAISER_BETA * std::sqrt(1 - w * w)) / bessel_i0(KAISER_BETA);
            weights[k] = sinc * window;
            sum += weights[k];
        }
        // Dividing by the sum gives each phase a gain of 1 for a constant input, so the level does
        // not ripple from phase to phase.
        for (int k = 0; k < TAPS; ++k) table.taps[p][k] = float(weights[k] / sum);
    }
    return table;
}

const phase_table& table() {
    static const phase_table made = make_table();
    return made;
}

float sample_at(const resampler& r, int64_t frame, int channel) {
    if (frame < 0 || uint64_t(frame) >= r.source_frames) return 0;
    return float(r.source[size_t(frame) * 2 + size_t(channel)]) * (1.0f / 32768.0f);
}

}  // namespace

void start_resampler(resampler& r, const int16_t* source, uint64_t source_frames) {
    r.source = source;
    r.source_frames = source_frames;
    r.produced = 0;
    table();
}

void resample_next(resampler& r, float* out, size_t frame_count) {
    const phase_table& t = table();
    for (size_t i = 0; i < frame_count; ++i, ++r.produced) {
        // Output frame j lies at input moment j * 147 / 160.
        const uint64_t scaled = r.produced * RESAMPLE_IN;
        // Output frame 160 scales to 23520, input frame 147 exactly, so its taps span input frames
        // 132 to 163. Near the start base is negative, -15 for output frame 0.
        const int64_t base = int64_t(scaled / RESAMPLE_OUT) - RESAMPLE_HALF_TAPS + 1;
        const float* taps = t.taps[r.produced % RESAMPLE_OUT];
        float left = 0, right = 0;
        // With all 32 frames inside the source the loop needs no bounds checks; otherwise
        // sample_at gives 0 for the frames outside.
        if (base >= 0 && uint64_t(base) + TAPS <= r.source_frames) {
            const int16_t* in = r.source + size_t(base) * 2;
            for (int k = 0; k < TAPS; ++k) {
                left += taps[k] * float(in[2 * k]);
                right += taps[k] * float(in[2 * k + 1]);
            }
            left *= 1.0f / 32768.0f;
            right *= 1.0f / 32768.0f;
        } else {
            for (int k = 0; k < TAPS; ++k) {
                left += taps[k] * sample_at(r, base + k, 0);
                right += taps[k] * sample_at(r, base + k, 1);
            }
        }
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
}
