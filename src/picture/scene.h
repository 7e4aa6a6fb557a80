// The scene director: one picture of the main show per call.
#pragma once
#include <cstdint>

extern int32_t frame_counter;
extern int32_t crates_offset;

void compose_scene();
