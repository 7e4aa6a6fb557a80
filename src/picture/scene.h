// The scene director: one picture of the main show per call.
#pragma once
#include <cstdint>

// Pictures composed so far; the bubble field and the faces' scroll follow it.
extern int32_t picture_counter;

// Composes the whole picture for the current sample_clock.
void compose_scene();
// Changes all that compose_scene changes besides the screen (the crates'
// offset, the bubbles, the picture counter), drawing nothing: the song's
// pictures passed unseen on the way to a later moment.
void pass_scene_unseen();
// Back to the start: no picture composed, the crates where they start.
void rewind_scene();
