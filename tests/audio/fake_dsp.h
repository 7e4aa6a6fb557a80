/* A stand-in for the OSS device "/dev/dsp", preloaded into the show.
 *
 * Environment:
 *   FAKE_DSP_FAIL=step[,step...]  with steps open, SETFMT, SPEED, STEREO,
 *       GETOSPACE, SETFRAGMENT: those fail (open with ENODEV, a request
 *       with EINVAL)
 *   FAKE_DSP_FORMAT=n, FAKE_DSP_RATE=n, FAKE_DSP_STEREO=n
 *       what the device answers to those requests (default: what was asked)
 *   FAKE_DSP_FRAGSIZE=n   the fragment size GETOSPACE reports (default 4096)
 *   FAKE_DSP_LOG=path     one line per open and request, appended
 *   FAKE_DSP_COUNTERS=path  a file of sizeof(struct fake_dsp_counters)
 *       bytes that the shim keeps its counts in
 * The device itself is /dev/null: writes never block.
 */
#ifndef FAKE_DSP_H
#define FAKE_DSP_H
#include <stdint.h>

struct fake_dsp_counters {
    uint64_t device_writes;      /* write calls on the device */
    uint64_t device_bytes;       /* bytes handed to them */
    uint64_t odd_writes;         /* writes of anything but one 4-byte frame */
    uint64_t keyboard_polls;     /* poll calls on standard input */
    uint64_t writes_at_last_poll;
    uint64_t polls_2048_apart;   /* polls that came exactly 2048 device writes after the one before */
};

#endif
