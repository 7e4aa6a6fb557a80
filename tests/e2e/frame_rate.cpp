/*
 * Picks the first and last logged time points inside a range of frames and divides the frames
 * between them by the elapsed time, at four bytes a frame.
 */
#include "frame_rate.h"

frame_rate_span device_rate(const frame_log& log, long from_frame, long to_frame) {
    const frame_log_point* first = nullptr;
    const frame_log_point* last = nullptr;
    for (uint32_t i = 0; i < log.point_count; ++i) {
        const frame_log_point& p = log.points[i];
        const long frame = long(p.bytes / 4);
        if (frame >= from_frame && frame <= to_frame) {
            if (first == nullptr) first = &p;
            last = &p;
        }
    }
    frame_rate_span span;
    // A single point spans no time, so the zero defaults are returned.
    if (first == nullptr || last == first) return span;
    span.seconds = double(last->nanoseconds - first->nanoseconds) * 1e-9;
    span.frames_per_second = double(last->bytes - first->bytes) / 4.0 / span.seconds;
    return span;
}
