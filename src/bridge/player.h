// The player thread: takes whole fragments out of the device's ring and
// hands them to the sound server through libpulse's simple API, or, when no
// server answers, lets them go at the pace of a device of the same size
// timed by the monotonic clock.
#pragma once
#include <cstdint>

#include "bridge/device_state.h"

// Starts the thread with every signal blocked (libpulse's own thread, started
// from it, inherits that), so the program's signal handlers always run on the
// program's threads. It first tries to reach the server and then reports on
// connected_event. Returns the pthread_create error, 0 on success.
int start_player(device_state* device);

int64_t monotonic_nanoseconds();
