/*
 * Mixes all voices frame by frame into one pattern, starting clips on step boundaries.
 */
#include "music/drum_loop.h"

#include "assets/step_table.h"
#include "music/sample_bank.h"
#include "music/voice.h"

float drum_loop[PATTERN_SAMPLES];

void prerender_drum_loop() {
    for (int32_t n = 0; n < PATTERN_SAMPLES; ++n) {
        // Triggers come before the sum, so frame 5088 already holds row 1's hit.
        if (n % STEP_SAMPLES == 0) {
            const drum_step& row = step_table[n / STEP_SAMPLES];
            // Note 0 starts nothing.
            if (row.note != 0) clip_trigger(row.note - 1, voices[row.voice - 1]);
            if (row.accent != 0) clip_trigger(0, voices[ACCENT_SLOT]);
        }
        float sum = 0.0f;
        for (int slot = 0; slot < VOICE_COUNT; ++slot) sum = sum + clip_next_sample(voices[slot]);
        drum_loop[n] = sum;
    }
}
