// The scene's geometry, for its tests: where the hand and the mugs stand for
// a pattern and phase p of its half, and the crates' random offset.
#pragma once
#include <cstdint>

#include "picture/scene.h"

extern int32_t crates_offset;

struct screen_position {
    int x;
    int y;
};
// Phase within the current half, 0 <= p < 1, rounded once to single precision.
float scene_phase(uint32_t clock);
screen_position reaching_hand_position(uint32_t pattern, float p);  // first quarter
int carried_mug_column(uint32_t pattern, float p);                  // second quarter, row 0
int offered_mug_column(float p);                                    // second half, row 0
