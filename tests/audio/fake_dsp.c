/* See fake_dsp.h. Every call is passed on to the kernel with syscall(2),
 * except those that are aimed at the fake device. */
#define _GNU_SOURCE
#include "fake_dsp.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Takes the place of the C library's open family, ioctl, write and poll, and sorts the device's
   calls from all others. Opening exactly "/dev/dsp" yields a descriptor on /dev/null, whose number
   is kept in device_fd; ioctl and write compare their own descriptor with it. Requests are then
   answered from environment variables, while writes are counted and still go on to /dev/null.
   Polls on standard input are set against that write count, so both must use the one record that
   the_counters() picks. */
static int device_fd = -1;
static struct fake_dsp_counters local_counters;
static struct fake_dsp_counters* counters;

/* Walks the comma-separated list entry by entry; a match must end at a comma or at the end of the
   text, so a longer entry that merely starts with the step does not count. With "open,SPEED", the
   step "SPEED" fails on the second round. Blanks are not skipped, and an unset variable fails
   nothing. */
static int failing(const char* step) {
    const char* fail = getenv("FAKE_DSP_FAIL");
    size_t length = strlen(step);
    for (const char* at = fail; at != NULL && *at != '\0'; at = strchr(at, ',') ? strchr(at, ',') + 1 : NULL)
        if (strncmp(at, step, length) == 0 && (at[length] == ',' || at[length] == '\0')) return 1;
    return 0;
}

/* A variable that is set but holds no number gives 0, not the asked value, because atoi does. */
static int answer(const char* name, int asked) {
    const char* value = getenv(name);
    return value != NULL ? atoi(value) : asked;
}

static void log_line(const char* format, ...) {
    const char* path = getenv("FAKE_DSP_LOG");
    if (path == NULL) return;
    char line[128];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    line[length++] = '\n';
    /* Raw system calls keep the log's own traffic out of the open and write defined below. */
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    syscall(SYS_write, fd, line, (size_t)length);
    syscall(SYS_close, fd);
}

static struct fake_dsp_counters* the_counters(void) {
    if (counters != NULL) return counters;
    /* The local record is set first, so each early return below still leaves a usable one. The
       choice is made once and then kept. */
    counters = &local_counters;
    const char* path = getenv("FAKE_DSP_COUNTERS");
    if (path == NULL) return counters;
    /* There is no O_CREAT: the file must already exist, or the counts stay in this process. */
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return counters;
    void* shared = mmap(NULL, sizeof *counters, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    /* The mapping stays valid after its descriptor is closed. */
    syscall(SYS_close, fd);
    if (shared != MAP_FAILED) counters = shared;
    return counters;
}

static int open_path(int dir_fd, const char* path, int flags, mode_t mode) {
    if (strcmp(path, "/dev/dsp") != 0)
        return (int)syscall(SYS_openat, dir_fd, path, flags, mode);
    /* Logged before the failure check, so refused opens show up too. */
    log_line("open flags=%#x", (unsigned)flags);
    if (failing("open")) {
        errno = ENODEV;
        return -1;
    }
    int fd = (int)syscall(SYS_openat, AT_FDCWD, "/dev/null", O_WRONLY, 0);
    if (fd >= 0) device_fd = fd;
    the_counters();
    return fd;
}

/* The mode may be read only when the caller passed one. O_TMPFILE includes the O_DIRECTORY bit, so
   it is compared whole; a plain O_DIRECTORY open would match otherwise. */
static mode_t mode_argument(int flags, va_list args) {
    return ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? va_arg(args, mode_t) : 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_path(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_path(AT_FDCWD, path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_path(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_path(dir_fd, path, flags, mode);
}

/* glibc's fortified headers call these two for opens that pass no mode, hence the 0. */
int __open_2(const char* path, int flags) { return open_path(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return open_path(AT_FDCWD, path, flags, 0); }

static int fail_request(void) {
    errno = EINVAL;
    return -1;
}

static int device_request(unsigned long request, void* argument) {
    int* value = argument;
    if (request == SNDCTL_DSP_SETFMT) {
        log_line("SETFMT %d", *value);
        if (failing("SETFMT")) return fail_request();
        *value = answer("FAKE_DSP_FORMAT", *value);
        return 0;
    }
    if (request == SNDCTL_DSP_SPEED) {
        log_line("SPEED %d", *value);
        if (failing("SPEED")) return fail_request();
        *value = answer("FAKE_DSP_RATE", *value);
        return 0;
    }
    if (request == SNDCTL_DSP_STEREO) {
        log_line("STEREO %d", *value);
        if (failing("STEREO")) return fail_request();
        *value = answer("FAKE_DSP_STEREO", *value);
        return 0;
    }
    if (request == SNDCTL_DSP_GETOSPACE) {
        log_line("GETOSPACE");
        if (failing("GETOSPACE")) return fail_request();
        audio_buf_info* info = argument;
        info->fragsize = answer("FAKE_DSP_FRAGSIZE", 4096);
        info->fragstotal = 16;
        info->fragments = 16;
        /* The buffer is always reported as entirely free: with the default size, 4096 * 16 = 65536
           bytes. */
        info->bytes = info->fragsize * 16;
        return 0;
    }
    if (request == SNDCTL_DSP_SETFRAGMENT) {
        log_line("SETFRAGMENT %#x", (unsigned)*value);
        if (failing("SETFRAGMENT")) return fail_request();
        return 0;
    }
    log_line("request %#lx", request);
    return fail_request();
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    /* The sign check keeps descriptor -1 from matching device_fd before the device has been
       opened. */
    if (fd >= 0 && fd == device_fd) return device_request(request, argument);
    return (int)syscall(SYS_ioctl, fd, request, argument);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    if (fd >= 0 && fd == device_fd) {
        struct fake_dsp_counters* c = the_counters();
        c->device_writes++;
        c->device_bytes += count;
        /* Counts calls, not frames: one write of 4096 bytes adds a single odd write. */
        if (count != 4) c->odd_writes++;
    }
    return syscall(SYS_write, fd, buffer, count);
}

static void note_keyboard_poll(void) {
    struct fake_dsp_counters* c = the_counters();
    /* The distance is in write calls: a poll at 6144 writes after one at 4096 counts. The first
       poll has no predecessor and is left out. This must run before the two updates below. */
    if (c->keyboard_polls > 0 && c->device_writes - c->writes_at_last_poll == 2048) c->polls_2048_apart++;
    c->keyboard_polls++;
    c->writes_at_last_poll = c->device_writes;
}

/* The show asks standard input whether a byte is waiting before it reads one.
 * The record is declared here: <poll.h> marks the array write-only, and
 * reading it then draws a warning. */
struct pollfd {
    int fd;
    short events;
    short revents;
};
int poll(struct pollfd* fds, unsigned long count, int timeout);
int poll(struct pollfd* fds, unsigned long count, int timeout) {
    if (count > 0 && fds[0].fd == 0) note_keyboard_poll();
    /* 2500 ms becomes 2 s and 500000000 ns. A negative timeout passes NULL instead, which waits
       without limit. */
    struct timespec wait = {timeout / 1000, (timeout % 1000) * 1000000L};
    return (int)syscall(SYS_ppoll, fds, count, timeout < 0 ? NULL : &wait, NULL, (size_t)8);
}
