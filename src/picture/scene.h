// The scene director: one picture of the main show per call.
#pragma once
#include <cstdint>

extern int32_t frame_counter;
extern int32_t crates_offset;

// Composes the whole picture for the current sample_clock.
void compose_scene();

// The positions compose_scene uses, for a pattern and phase p of its half.
struct screen_position {
    int x;
    int y;
};
// Phase within the current half, 0 <= p < 1, rounded once to single precision.
float scene_phase(uint32_t clock);
screen_position reaching_hand_position(uint32_t pattern, float p);  // first quarter
int carried_mug_column(uint32_t pattern, float p);                  // second quarter, row 0
int offered_mug_column(float p);                                    // second half, row 0
