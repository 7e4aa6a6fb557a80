// The scene director: one picture of the main show per call.
#pragma once
#include <cstdint>

// Pictures composed so far; the bubble field and the faces' scroll follow it.
extern int32_t picture_counter;

// Composes the whole picture for the current sample_clock.
void compose_scene();
