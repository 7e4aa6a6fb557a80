/*
 * Fills a burst one frame at a time, the intro mode choosing between a tone computed from the
 * shared click clock, random noise and silence.
 */
#include "music/click.h"

#include <cmath>
#include <cstdlib>

#include "common/intro_mode.h"

namespace {

constexpr float TONE_WARBLE_DIVISOR = 900.0f;
constexpr float TONE_PHASE_DIVISOR = 50.0f;
constexpr float NOISE_DIVISOR = 65535.0f;

float click_value(int mode, int32_t t) {
    switch (mode) {
    case INTRO_MODE_MESSAGE: {
        // Evaluated in double; only the result is rounded to float.
        const double time = double(t);
        return float(std::cos(2.0 * std::cos(time / double(TONE_WARBLE_DIVISOR)) + time / double(TONE_PHASE_DIVISOR)));
    }
    case INTRO_MODE_NOISE:
        return float(std::rand() & 0xFFFF) / NOISE_DIVISOR;
    default:
        return 0.0f;
    }
}

}  // namespace

void make_click_burst(float values[CLICK_BURST_FRAMES]) {
    for (int32_t i = 0; i < CLICK_BURST_FRAMES; ++i) {
        values[i] = click_value(intro_mode, click_clock);
        // The clock runs on in every mode and is not reset between bursts, so a tone goes on from
        // the count where the last burst stopped.
        ++click_clock;
    }
}
