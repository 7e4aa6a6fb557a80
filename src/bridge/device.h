// The sound device "/dev/dsp" as the program sees it: an open file
// description of its own (on /dev/null, so that fcntl, fstat and the like
// work on it as on any file), the OSS requests a program makes, blocking or
// non-blocking writes, and play-out when its last descriptor is closed and
// at a normal exit. The device is one open file description: every
// descriptor that refers to it (dup, dup2, dup3, F_DUPFD) is the device, and
// it is closed when the last of them is. A program run with exec on one of
// its descriptors (a shell's `cat sound.raw > /dev/dsp`) takes it on.
#pragma once
#include <poll.h>
#include <stddef.h>
#include <sys/types.h>

// The environment variable that tells a program run with exec which of its
// descriptors are the device ("1,5"); the bridge there takes them on.
inline constexpr char DEVICE_LIST_VARIABLE[] = "BEERTV_BRIDGE_DEVICES";
// Room enough for its "NAME=list" entry.
inline constexpr size_t DEVICE_LIST_ENTRY_BYTES = 256;

// True for a descriptor of the open device. Async-signal-safe.
bool is_device(int fd);

// Opens the device for writing and tries to reach the sound server; says once
// on standard error what happened when it is not heard. Returns the
// descriptor, or -1 with errno: ENODEV for reading (the device only plays),
// EBUSY while it is open.
int device_open(int flags);
// Blocks while the device's buffer is full, but never longer than a short
// stall of the server: then the device goes on at the real pace from the
// clock until the server takes sound again. A signal handler that returns
// makes it return early (-1 and EINTR when nothing was taken yet); with
// O_NONBLOCK it takes what fits (-1 and EAGAIN when nothing does).
ssize_t device_write(const void* data, size_t count);
// The OSS requests of the device; -1 with EINVAL for the other sound
// requests, and the requests that are not sound requests go on to the
// descriptor underneath (ENOTTY for a terminal's, say), as on a device.
int device_ioctl(int fd, unsigned long request, void* argument);
// fcntl on a descriptor of the device: F_SETFL's O_NONBLOCK is the device's.
void device_set_flags(int flags);

// The descriptor now refers to the device too (after dup and the like);
// false with EMFILE when the device cannot take another descriptor.
bool device_adopt(int fd);
// The descriptor no longer refers to the device (a file was placed over it,
// or it was closed): when it was the last, what is buffered plays out.
void device_forget(int fd);
// Writes "NAME=list" of the device's descriptors that stay open across an
// exec into `out` (room: DEVICE_LIST_ENTRY_BYTES) and returns its length, or
// 0 when there are none.
size_t device_list_for_exec(char* out, size_t room);
// Forgets the descriptor, then closes it.
int device_close(int fd);

// poll and ppoll: the device is writable while its buffer has room. Takes
// the entries that are the device's out of the set and gives the event to
// wait on instead, or -1 when they are ready now.
int device_poll_event();
// POLLOUT when there is room, for a device's entry after the wait.
short device_poll_events(short wanted);
