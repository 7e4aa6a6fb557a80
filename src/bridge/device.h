// The sound device "/dev/dsp" as the program sees it: a descriptor of its own
// (on /dev/null, so that stdio and fcntl work on it as on any file), the five
// OSS requests the show makes, blocking writes, and play-out on close and at
// a normal exit.
#pragma once
#include <sys/types.h>

// True for the descriptor of the open device. Async-signal-safe.
bool is_device(int fd);

// Opens the device for writing and tries to reach the sound server; says once
// on standard error when none answers. Returns the descriptor, or -1 with
// errno: ENODEV for reading (the device only plays), EBUSY while it is open.
int device_open(int flags);
// Blocks while the device's buffer is full; a signal handler that returns
// makes it return early (-1 and EINTR when nothing was taken yet).
ssize_t device_write(const void* data, size_t count);
// SETFMT, SPEED, STEREO, GETOSPACE and SETFRAGMENT; anything else is refused
// with EINVAL, as a real device does.
int device_ioctl(unsigned long request, void* argument);
// Plays out what is buffered, then closes.
int device_close();
// Plays out what is buffered and forgets the descriptor, which its caller
// then closes: for fclose, which closes it inside the C library.
void device_finish();
