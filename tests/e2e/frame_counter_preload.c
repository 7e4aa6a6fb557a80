/* Preloaded in front of the OSS emulation library: notes which descriptor is
   the sound device (the one the format request goes to) and counts, with
   time points, the bytes every write to it hands over. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/soundcard.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "frame_log.h"

static ssize_t (*next_write)(int, const void*, size_t);
static int (*next_ioctl)(int, unsigned long, ...);
static struct frame_log* log_page;
/* Stays -1 until a format request succeeds; a later success on another descriptor takes its place. */
static int device_fd = -1;

static uint64_t now_nanoseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}

/* Runs when the library is loaded. Both next functions are looked up before the early returns, so
   calls are still forwarded when no log path is set or the file cannot be opened. */
__attribute__((constructor)) static void start_frame_log(void) {
    next_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    next_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    const char* path = getenv(FRAME_LOG_ENVIRONMENT);
    if (path == NULL) return;
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    /* Growing the emptied file fills it with zeros, which is the starting state of all counters. */
    if (ftruncate(fd, sizeof(struct frame_log)) == 0) {
        void* page = mmap(NULL, sizeof(struct frame_log), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page != MAP_FAILED) log_page = (struct frame_log*)page;
    }
    /* The mapping stays valid after its descriptor is closed. */
    close(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    int result = next_ioctl(fd, request, argument);
    if (request == SNDCTL_DSP_SETFMT && result != -1) device_fd = fd;
    return result;
}

ssize_t write(int fd, const void* data, size_t count) {
    /* The check for a negative fd matters before the device is known, when a write to -1 would
       match device_fd. */
    if (fd != device_fd || log_page == NULL || fd < 0) return next_write(fd, data, count);
    uint64_t start = now_nanoseconds();
    ssize_t written = next_write(fd, data, count);
    uint64_t end = now_nanoseconds();
    /* Failed writes count here too, whereas bytes grows only by what was accepted. */
    if (log_page->writes++ == 0) log_page->first_nanoseconds = start;
    log_page->last_nanoseconds = end;
    if (written > 0) {
        uint64_t before = log_page->bytes;
        log_page->bytes += (uint64_t)written;
        /* A point is due when the total enters a new block of FRAME_LOG_POINT_BYTES: going from
           16384 to 20480 passes 17640, so one point with 20480 is stored. A write passing several
           boundaries still adds one point, and once the array is full only the totals go on. */
        if (before / FRAME_LOG_POINT_BYTES != log_page->bytes / FRAME_LOG_POINT_BYTES &&
            log_page->point_count < FRAME_LOG_MAX_POINTS) {
            struct frame_log_point* point = &log_page->points[log_page->point_count];
            point->nanoseconds = end;
            point->bytes = log_page->bytes;
            log_page->point_count++;
        }
    }
    return written;
}
