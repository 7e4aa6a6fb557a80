/*
 * Finds where one stretch of sound lies inside another and how much of it went missing. Raw 16-bit
 * stereo bytes become one float per frame; best_alignment slides a window of such frames over a
 * recording through FFTW, and similarity scores the place it finds. count_dropouts builds on both:
 * it anchors a piece in the recording, then walks it window by window and corrects its position at
 * every gap. heard_segments takes another path, comparing raw bytes exactly, so it finds only
 * sound that arrived unaltered.
 */
#include "sound_match.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

// FFTW's own allocations, freed with its own free.
struct fftw_deleter {
    void operator()(void* p) const { fftw_free(p); }
};
template <class T>
std::unique_ptr<T[], fftw_deleter> fftw_array(size_t count) {
    return std::unique_ptr<T[], fftw_deleter>(static_cast<T*>(fftw_malloc(sizeof(T) * count)));
}

}  // namespace

// Samples are read as little-endian left and right and averaged, still on the 16-bit scale: bytes
// 00 01 00 03 give left 256, right 768 and the frame 512. An offset at or past the end gives an
// empty result, and an incomplete last frame is dropped.
std::vector<float> stereo_frames(const std::string& bytes, size_t offset, size_t max_frames) {
    std::vector<float> frames;
    if (offset >= bytes.size()) return frames;
    const size_t available = (bytes.size() - offset) / 4;
    const size_t count = std::min(available, max_frames);
    frames.resize(count);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + offset);
    for (size_t i = 0; i < count; ++i, p += 4) {
        const int16_t left = int16_t(uint16_t(p[0] | (p[1] << 8)));
        const int16_t right = int16_t(uint16_t(p[2] | (p[3] << 8)));
        frames[i] = 0.5f * (float(left) + float(right));
    }
    return frames;
}

double energy(const float* a, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += double(a[i]) * double(a[i]);
    return sum;
}

// The product is divided by both energies, so loudness cancels out: 1 is the same shape at any
// volume, -1 the same shape inverted. If either side is all zeros the result is 0 rather than a
// division by zero.
double similarity(const float* a, const float* b, size_t n) {
    double product = 0.0;
    for (size_t i = 0; i < n; ++i) product += double(a[i]) * double(b[i]);
    const double norms = std::sqrt(energy(a, n) * energy(b, n));
    return norms > 0.0 ? product / norms : 0.0;
}

// The lag returned is a frame index into the recording, not relative to min_lag. The upper bound
// is clamped so that the whole window fits; when no lag can be tried, the untouched default comes
// back, with its negative lag.
alignment best_alignment(const std::vector<float>& window, const std::vector<float>& recording,
                         long min_lag, long max_lag) {
    alignment best;
    const long n = long(window.size());
    if (n == 0 || min_lag < 0) return best;
    max_lag = std::min(max_lag, long(recording.size()) - n);
    if (max_lag < min_lag) return best;

    // Cross-correlation of the window with the searched part of the recording,
    // through the frequency domain; zero padding keeps it from wrapping, and a
    // power of two keeps the transform quick.
    const long segment = max_lag - min_lag + n;
    // For a window of 44100 frames searched through 441000, the sum is 485100 and the size becomes
    // 524288.
    size_t size = 1;
    while (size < size_t(segment + n)) size <<= 1;
    // The spectrum of real input is symmetric, so FFTW stores only size / 2 + 1 bins of it.
    const size_t bins = size / 2 + 1;
    auto a = fftw_array<double>(size);
    auto b = fftw_array<double>(size);
    auto a_spectrum = fftw_array<fftw_complex>(bins);
    auto b_spectrum = fftw_array<fftw_complex>(bins);
    // fftw_malloc leaves its memory unset; these fills provide the zero padding behind the copied
    // frames.
    std::fill(a.get(), a.get() + size, 0.0);
    std::fill(b.get(), b.get() + size, 0.0);
    for (long k = 0; k < n; ++k) a[size_t(k)] = window[size_t(k)];
    for (long k = 0; k < segment; ++k) b[size_t(k)] = recording[size_t(min_lag + k)];
    // FFTW_ESTIMATE plans without touching the arrays, which matters because they are already
    // filled here; a measuring plan would overwrite them.
    fftw_plan forward_a = fftw_plan_dft_r2c_1d(int(size), a.get(), a_spectrum.get(), FFTW_ESTIMATE);
    fftw_plan forward_b = fftw_plan_dft_r2c_1d(int(size), b.get(), b_spectrum.get(), FFTW_ESTIMATE);
    fftw_plan backward = fftw_plan_dft_c2r_1d(int(size), b_spectrum.get(), b.get(), FFTW_ESTIMATE);
    fftw_execute(forward_a);
    fftw_execute(forward_b);
    for (size_t k = 0; k < bins; ++k) {
        // b times the conjugate of a.
        const double re = b_spectrum[k][0] * a_spectrum[k][0] + b_spectrum[k][1] * a_spectrum[k][1];
        const double im = b_spectrum[k][1] * a_spectrum[k][0] - b_spectrum[k][0] * a_spectrum[k][1];
        b_spectrum[k][0] = re;
        b_spectrum[k][1] = im;
    }
    // The inverse leaves the 1 / size out; b now holds the correlation.
    fftw_execute(backward);
    fftw_destroy_plan(forward_a);
    fftw_destroy_plan(forward_b);
    fftw_destroy_plan(backward);

    // Running sums of squares give the energy under the window at each lag with one subtraction.
    // Frames 3, 4, 0 give 0, 9, 25, 25, so the two frames from index 1 hold 25 - 9 = 16.
    std::vector<double> running(size_t(segment) + 1, 0.0);
    for (long k = 0; k < segment; ++k) {
        const double v = recording[size_t(min_lag + k)];
        running[size_t(k) + 1] = running[size_t(k)] + v * v;
    }
    const double window_energy = energy(window.data(), size_t(n));
    if (window_energy <= 0.0) return best;
    for (long lag = min_lag; lag <= max_lag; ++lag) {
        const long k = lag - min_lag;
        const double part = running[size_t(k + n)] - running[size_t(k)];
        // Next to silence the divisor nears zero and the transform's rounding error could pass for
        // a match.
        if (part <= window_energy * 1e-9) continue;
        const double value = b[size_t(k)] / double(size) / std::sqrt(window_energy * part);
        // The first usable lag is taken even when its value is negative; after that only a
        // strictly better one replaces it, so the earliest of equals stays.
        if (value > best.similarity || best.lag < 0) {
            best.lag = lag;
            best.similarity = value;
        }
    }
    // The transform's rounding is small; report the exact figure at the lag found.
    if (best.lag >= 0)
        best.similarity = similarity(window.data(), recording.data() + best.lag, size_t(n));
    return best;
}

namespace {

constexpr double MATCHES = 0.8;     // a window and its place in the recording
// This equals a root mean square level of 100.
constexpr double LOUD = 1e4;  // mean square per frame below which a window is left out
constexpr long SEARCH_FRAMES = 44100 / 2;  // how late or early a window may come

}  // namespace

dropout_count count_dropouts(const std::vector<float>& piece, const std::vector<float>& recording,
                             long window_frames) {
    dropout_count count;
    const long frames = long(piece.size());
    long first = 0;
    while (first < frames && std::abs(piece[size_t(first)]) < 100.0f) ++first;
    // The first second that lines up anywhere anchors the walk: a gap
    // inside a second keeps it from lining up whole.
    constexpr long ANCHOR_FRAMES = 44100;
    // Each try starts half a second after the last, so the eighth begins 3.5 s past the first loud
    // frame.
    constexpr int ANCHOR_TRIES = 8;
    alignment start;
    for (int attempt = 0; attempt < ANCHOR_TRIES && first + ANCHOR_FRAMES <= frames; ++attempt) {
        const std::vector<float> anchor(piece.begin() + first, piece.begin() + first + ANCHOR_FRAMES);
        start = best_alignment(anchor, recording, 0, long(recording.size()));
        if (start.similarity >= MATCHES) break;
        first += ANCHOR_FRAMES / 2;
    }
    // With no anchor there is nothing to walk along: the result is one lost window while the count
    // of windows keeps its initial value.
    if (start.similarity < MATCHES) {
        count.lost_windows = 1;
        return count;
    }
    // With first at 2000 and the anchor found at 5000, the offset is 3000, so piece frame 46100 is
    // expected at recording frame 49100.
    long offset = start.lag - first;  // recording frame of the piece's frame 0
    for (long at = first; at + window_frames <= frames; at += window_frames) {
        // The recording ended first; the windows left are neither counted nor called lost.
        if (offset + at + window_frames > long(recording.size())) break;
        const float* window = &piece[size_t(at)];
        if (energy(window, size_t(window_frames)) < LOUD * double(window_frames)) continue;
        ++count.windows;
        // The expected place is checked directly, so the costly search runs only for windows that
        // do not fit there.
        if (similarity(window, &recording[size_t(offset + at)], size_t(window_frames)) >= MATCHES) continue;
        const std::vector<float> searched(window, window + window_frames);
        const long expected = offset + at;
        // The lower bound is held at 0 because best_alignment refuses a negative one; it clamps
        // the upper bound itself.
        const alignment moved = best_alignment(searched, recording, std::max<long>(expected - SEARCH_FRAMES, 0),
                                               expected + SEARCH_FRAMES);
        if (moved.similarity >= MATCHES && moved.lag != expected) {
            ++count.gaps;
            if (moved.lag > expected) count.inserted_frames += moved.lag - expected;
            else count.skipped_frames += expected - moved.lag;
            count.gap_list.emplace_back(at, moved.lag - expected);
            // Later windows follow the shift, so one gap is counted once. Expected at 49100 but
            // found at 49600, the window at 46100 adds 500 inserted frames and moves the offset
            // from 3000 to 3500.
            offset = moved.lag - at;
        } else {
            // The offset stays as it was, so the next window is tried where it would have been
            // anyway.
            ++count.lost_windows;
        }
    }
    return count;
}

std::vector<heard_segment> heard_segments(const std::string& recording, const std::string& whole) {
    constexpr size_t FRAME_BYTES = 4;
    // Shorter runs of equal frames are chance (silence, a held drum value).
    constexpr size_t LEAST_SEGMENT_FRAMES = 4410;
    constexpr size_t PROBE_BYTES = 64 * FRAME_BYTES;
    std::vector<heard_segment> segments;
    size_t at = 0;
    while (at + PROBE_BYTES <= recording.size()) {
        // All-zero frames would match any silence in the whole, so no segment may start on one.
        if (recording.compare(at, FRAME_BYTES, std::string(FRAME_BYTES, '\0')) == 0) {
            at += FRAME_BYTES;
            continue;
        }
        const std::string_view probe(recording.data() + at, PROBE_BYTES);
        // Only matches on a frame boundary count; others would pair bytes of different samples.
        // The search takes the earliest place, which for repeated sound may be the wrong one; the
        // joining below corrects that.
        size_t found = std::string_view(whole).find(probe);
        while (found != std::string::npos && found % FRAME_BYTES != 0) found = std::string_view(whole).find(probe, found + 1);
        if (found == std::string::npos) {
            at += FRAME_BYTES;
            continue;
        }
        // The probe already matched, so n ends at 64 frames or more and the outer loop moves
        // forward.
        size_t n = 0;
        while (at + n + FRAME_BYTES <= recording.size() && found + n + FRAME_BYTES <= whole.size() &&
               recording.compare(at + n, FRAME_BYTES, whole, found + n, FRAME_BYTES) == 0)
            n += FRAME_BYTES;
        if (n / FRAME_BYTES >= LEAST_SEGMENT_FRAMES)
            segments.push_back({long(at / FRAME_BYTES), long(found / FRAME_BYTES), long(n / FRAME_BYTES)});
        at += n;
    }
    // The drums repeat from pattern to pattern, and the verse is silent
    // before each boundary: a piece that also fits just before the next
    // one is its beginning.
    std::vector<heard_segment> joined;
    // The joined piece is written into the next entry, so a run of several pieces collapses step
    // by step. Recording frame 0, show frame 1000, 5000 frames long, followed by 5000, 30000,
    // 20000, becomes 0, 25000, 25000 if the bytes at show frame 25000 agree.
    for (size_t i = 0; i < segments.size(); ++i) {
        heard_segment s = segments[i];
        if (i + 1 < segments.size()) {
            const heard_segment& next = segments[i + 1];
            const long there = next.show_frame - s.frames;
            if (next.recording_frame == s.recording_frame + s.frames && there >= 0 &&
                recording.compare(size_t(s.recording_frame) * FRAME_BYTES, size_t(s.frames) * FRAME_BYTES, whole,
                                  size_t(there) * FRAME_BYTES, size_t(s.frames) * FRAME_BYTES) == 0) {
                segments[i + 1] = {s.recording_frame, there, s.frames + next.frames};
                continue;
            }
        }
        joined.push_back(s);
    }
    return joined;
}

