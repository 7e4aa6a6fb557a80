// The C library entry points the bridge stands in for. Only what concerns
// "/dev/dsp" and its descriptor is handled here; every other call goes on to
// the C library unchanged. write() stays async-signal-safe for every other
// descriptor: one atomic load, then the C library's write.

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "bridge/device.h"
#include "bridge/libc_next.h"

#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char DEVICE_PATH[] = "/dev/dsp";

bool is_device_path(const char* path) { return path != nullptr && std::strcmp(path, DEVICE_PATH) == 0; }

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The device is opened as a stream like any file; read modes are refused by
// device_open.
FILE* open_device_stream(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags = O_WRONLY;
    if (mode[0] == 'r') flags = plus ? O_RDWR : O_RDONLY;
    else if (plus) flags = O_RDWR;
    if (std::strchr(mode, 'e') != nullptr) flags |= O_CLOEXEC;
    const int fd = device_open(flags);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

// The open calls' third argument exists only when the flags ask for one.
#define TAKE_MODE_ARGUMENT(flags)                 \
    mode_t mode = 0;                              \
    if (takes_mode(flags)) {                      \
        va_list arguments;                        \
        va_start(arguments, flags);               \
        mode = va_arg(arguments, mode_t);         \
        va_end(arguments);                        \
    }

BRIDGE_EXPORT int open(const char* path, int flags, ...) {
    TAKE_MODE_ARGUMENT(flags);
    if (is_device_path(path)) return device_open(flags);
    return next_open(path, flags, mode);
}

BRIDGE_EXPORT int open64(const char* path, int flags, ...) {
    TAKE_MODE_ARGUMENT(flags);
    if (is_device_path(path)) return device_open(flags);
    return next_open64(path, flags, mode);
}

BRIDGE_EXPORT int openat(int directory, const char* path, int flags, ...) {
    TAKE_MODE_ARGUMENT(flags);
    if (is_device_path(path)) return device_open(flags);
    return next_openat(directory, path, flags, mode);
}

BRIDGE_EXPORT int openat64(int directory, const char* path, int flags, ...) {
    TAKE_MODE_ARGUMENT(flags);
    if (is_device_path(path)) return device_open(flags);
    return next_openat64(directory, path, flags, mode);
}

// What a program built with _FORTIFY_SOURCE calls for open() without a mode.
BRIDGE_EXPORT int __open_2(const char* path, int flags) { return open(path, flags); }
BRIDGE_EXPORT int __open64_2(const char* path, int flags) { return open64(path, flags); }

BRIDGE_EXPORT FILE* fopen(const char* path, const char* mode) {
    if (is_device_path(path)) return open_device_stream(mode);
    return next_fopen(path, mode);
}

BRIDGE_EXPORT FILE* fopen64(const char* path, const char* mode) {
    if (is_device_path(path)) return open_device_stream(mode);
    return next_fopen64(path, mode);
}

BRIDGE_EXPORT int fclose(FILE* stream) {
    if (stream != nullptr && is_device(fileno(stream))) {
        std::fflush(stream);
        device_finish();
    }
    return next_fclose(stream);
}

BRIDGE_EXPORT ssize_t write(int fd, const void* data, size_t count) {
    if (is_device(fd)) return device_write(data, count);
    return next_write(fd, data, count);
}

BRIDGE_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (is_device(fd)) return device_ioctl(request, argument);
    return next_ioctl(fd, request, argument);
}

BRIDGE_EXPORT int close(int fd) {
    if (is_device(fd)) return device_close();
    return next_close(fd);
}
