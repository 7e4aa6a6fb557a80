// The show on the channel's schedule: the airing on now and how far it is,
// from the realtime clock, and waiting for a frame's moment on the air.
#pragma once
#include <cstdint>

#include "schedule/air_schedule.h"

// The channel's period for the show's whole sound and its break.
uint64_t show_air_period();
// The airing and position the schedule has now.
air_moment air_now(int64_t epoch_seconds);
// Sleeps until the frame of the airing is on the air (at once if it is).
void wait_for_air_frame(int64_t airing, uint64_t frame, int64_t epoch_seconds);
// Milliseconds until the frame of the airing is on the air (0 if it is).
int64_t milliseconds_until_air_frame(int64_t airing, uint64_t frame, int64_t epoch_seconds);
