// The pace at which a device took the show's frames, from the time points
// the frame-counting preload left behind.
#pragma once
#include "frame_log.h"

struct frame_rate_span {
    double frames_per_second = 0.0;
    double seconds = 0.0;
};

// Frames per second the device took between the first time point at or past
// from_frame and the last one at or before to_frame.
frame_rate_span device_rate(const frame_log& log, long from_frame, long to_frame);
