#include "sound_match.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

namespace {

using complex = std::complex<double>;

// In-place radix-2 transform; size is a power of two. inverse leaves the 1/n out.
void transform(std::vector<complex>& data, bool inverse) {
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2.0 * std::numbers::pi / double(length) * (inverse ? 1.0 : -1.0);
        const complex unit(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length) {
            complex twiddle(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const complex even = data[start + k];
                const complex odd = data[start + k + length / 2] * twiddle;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
                twiddle *= unit;
            }
        }
    }
}

}  // namespace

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

double similarity(const float* a, const float* b, size_t n) {
    double product = 0.0;
    for (size_t i = 0; i < n; ++i) product += double(a[i]) * double(b[i]);
    const double norms = std::sqrt(energy(a, n) * energy(b, n));
    return norms > 0.0 ? product / norms : 0.0;
}

alignment best_alignment(const std::vector<float>& window, const std::vector<float>& recording,
                         long min_lag, long max_lag) {
    alignment best;
    const long n = long(window.size());
    if (n == 0 || min_lag < 0) return best;
    max_lag = std::min(max_lag, long(recording.size()) - n);
    if (max_lag < min_lag) return best;

    // Cross-correlation of the window with the searched part of the recording,
    // through the frequency domain.
    const long segment = max_lag - min_lag + n;
    size_t size = 1;
    while (size < size_t(segment + n)) size <<= 1;
    std::vector<complex> a(size), b(size);
    for (long k = 0; k < n; ++k) a[size_t(k)] = window[size_t(k)];
    for (long k = 0; k < segment; ++k) b[size_t(k)] = recording[size_t(min_lag + k)];
    transform(a, false);
    transform(b, false);
    for (size_t k = 0; k < size; ++k) b[k] *= std::conj(a[k]);
    transform(b, true);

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
        if (part <= window_energy * 1e-9) continue;
        const double value = b[size_t(k)].real() / double(size) / std::sqrt(window_energy * part);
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
