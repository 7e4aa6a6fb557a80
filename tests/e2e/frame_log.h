/* What the frame-counting preload leaves behind: a file, mapped shared, that
   the show's writes to its sound device update as they happen, so the counts
   survive however the process ends. Shared by the preload (C) and the tests. */
#ifndef BEERTV_E2E_FRAME_LOG_H
#define BEERTV_E2E_FRAME_LOG_H
#include <stdint.h>

#define FRAME_LOG_ENVIRONMENT "BEERTV_E2E_FRAME_LOG"
/* One time point every this many bytes: 4410 frames, a tenth of a second of sound. */
#define FRAME_LOG_POINT_BYTES 17640u
#define FRAME_LOG_MAX_POINTS 8192u

struct frame_log_point {
    uint64_t nanoseconds; /* CLOCK_MONOTONIC when the write returned */
    uint64_t bytes;       /* bytes accepted by the device so far */
};

struct frame_log {
    uint64_t bytes;             /* all bytes the device accepted */
    uint64_t writes;            /* write calls on the device */
    uint64_t first_nanoseconds; /* start of the first write */
    uint64_t last_nanoseconds;  /* end of the last write */
    uint32_t point_count;
    uint32_t unused;
    struct frame_log_point points[FRAME_LOG_MAX_POINTS];
};

#endif
