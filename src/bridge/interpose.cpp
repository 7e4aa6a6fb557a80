// The C library entry points the bridge stands in for. Only what concerns
// "/dev/dsp" and its descriptors is handled here; every other call goes on
// to the C library unchanged. write() stays async-signal-safe for every
// other descriptor: a few atomic loads, then the C library's write.

// Whatever the flags the bridge is built with, this file defines the calls
// under their own names, each form once: large-file and 64-bit-time builds
// would have the headers rename open to open64 (and so on), and fortified
// builds would define some of them inline.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <alloca.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bridge/device.h"
#include "bridge/libc_next.h"

#define BRIDGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char DEVICE_PATH[] = "/dev/dsp";
// The most entries of one poll that can be the device's.
constexpr int MAX_POLLED_DEVICE_ENTRIES = 16;

bool is_device_path(const char* path) { return path != nullptr && std::strcmp(path, DEVICE_PATH) == 0; }

bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// A stream on the device writes through the device, not past it to the
// descriptor underneath; its descriptor is the device's all the same, for
// fileno and the requests made on it.
ssize_t write_stream(void*, const char* data, size_t count) { return device_write(data, count); }
int close_stream(void* cookie) { return device_close(int(intptr_t(cookie))); }

FILE* device_stream(int fd, const char* mode) {
    cookie_io_functions_t calls{};
    calls.write = write_stream;
    calls.close = close_stream;
    FILE* stream = fopencookie(reinterpret_cast<void*>(intptr_t(fd)), mode, calls);
    if (stream != nullptr) stream->_fileno = fd;
    return stream;
}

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
    FILE* stream = device_stream(fd, mode);
    if (stream == nullptr) device_close(fd);
    return stream;
}

// A new descriptor of the device: it is the device too.
int adopted(int from, int fd) {
    if (fd < 0 || !is_device(from)) return fd;
    if (device_adopt(fd)) return fd;
    next_close(fd);
    return -1;
}

// dup2 and dup3: what now sits at `to` is what sits at `from`.
int placed(int from, int to, int result) {
    if (result < 0 || from == to) return result;
    if (is_device(from)) return adopted(from, result);
    if (is_device(to)) device_forget(to);
    return result;
}

int64_t now_milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// poll and ppoll over a set with entries of the device: those wait on the
// device's room event instead, and are answered from the device itself.
// `wait` is the C library's call with the time left (-1: for ever).
template <typename Wait>
int poll_with_device(pollfd* entries, nfds_t count, int timeout, Wait wait) {
    int device_entries[MAX_POLLED_DEVICE_ENTRIES];
    short wanted[MAX_POLLED_DEVICE_ENTRIES];
    int found = 0;
    for (nfds_t i = 0; i < count && found < MAX_POLLED_DEVICE_ENTRIES; ++i)
        if (is_device(entries[i].fd)) device_entries[found++] = int(i);
    if (found == 0) return wait(entries, count, timeout);
    const int device_fd = entries[device_entries[0]].fd;
    const int64_t deadline = timeout < 0 ? -1 : now_milliseconds() + timeout;
    for (;;) {
        const int event = device_poll_event();
        for (int k = 0; k < found; ++k) {
            pollfd& entry = entries[device_entries[k]];
            wanted[k] = entry.events;
            entry.fd = event;
            entry.events = POLLIN;
        }
        int left = 0;
        if (event >= 0) left = deadline < 0 ? -1 : int(std::max<int64_t>(deadline - now_milliseconds(), 0));
        const int result = wait(entries, count, left);
        const int error = errno;
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            bool is_device_entry = false;
            for (int k = 0; k < found; ++k) {
                if (device_entries[k] != int(i)) continue;
                is_device_entry = true;
                pollfd& entry = entries[i];
                entry.fd = device_fd;
                entry.events = wanted[k];
                entry.revents = device_poll_events(wanted[k]);
            }
            if (entries[i].revents != 0 && (is_device_entry || result > 0)) ++ready;
        }
        if (result < 0) {
            errno = error;
            return -1;
        }
        if (ready > 0 || event < 0 || (deadline >= 0 && now_milliseconds() >= deadline)) return ready;
    }
}

int64_t milliseconds_of(const timespec* timeout) {
    if (timeout == nullptr) return -1;
    return int64_t(timeout->tv_sec) * 1000 + (timeout->tv_nsec + 999999) / 1000000;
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

// What a program built with _FORTIFY_SOURCE calls for an open without a mode.
BRIDGE_EXPORT int __open_2(const char* path, int flags) { return open(path, flags); }
BRIDGE_EXPORT int __open64_2(const char* path, int flags) { return open64(path, flags); }
BRIDGE_EXPORT int __openat_2(int directory, const char* path, int flags) { return openat(directory, path, flags); }
BRIDGE_EXPORT int __openat64_2(int directory, const char* path, int flags) {
    return openat64(directory, path, flags);
}

BRIDGE_EXPORT FILE* fopen(const char* path, const char* mode) {
    if (is_device_path(path)) return open_device_stream(mode);
    return next_fopen(path, mode);
}

BRIDGE_EXPORT FILE* fopen64(const char* path, const char* mode) {
    if (is_device_path(path)) return open_device_stream(mode);
    return next_fopen64(path, mode);
}

BRIDGE_EXPORT FILE* fdopen(int fd, const char* mode) {
    if (is_device(fd)) return device_stream(fd, mode);
    return next_fdopen(fd, mode);
}

BRIDGE_EXPORT ssize_t write(int fd, const void* data, size_t count) {
    if (is_device(fd)) return device_write(data, count);
    return next_write(fd, data, count);
}

BRIDGE_EXPORT ssize_t writev(int fd, const iovec* pieces, int count) {
    if (!is_device(fd)) return next_writev(fd, pieces, count);
    ssize_t total = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t written = device_write(pieces[i].iov_base, pieces[i].iov_len);
        if (written < 0) return total > 0 ? total : -1;
        total += written;
        if (size_t(written) < pieces[i].iov_len) break;
    }
    return total;
}

BRIDGE_EXPORT int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (is_device(fd)) return device_ioctl(fd, request, argument);
    return next_ioctl(fd, request, argument);
}

// The names a 64-bit-time build on a 32-bit machine calls ioctl and fcntl by.
BRIDGE_EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (is_device(fd)) return device_ioctl(fd, request, argument);
    return next_ioctl_time64(fd, request, argument);
}

namespace {

// fcntl on the device: duplicates are the device too, and O_NONBLOCK set
// with F_SETFL is the device's.
int device_fcntl(int fd, int command, void* argument, int (*call)(int, int, void*)) {
    const int result = call(fd, command, argument);
    if (!is_device(fd) || result < 0) return result;
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) return adopted(fd, result);
    if (command == F_SETFL) device_set_flags(int(intptr_t(argument)));
    return result;
}

}  // namespace

#define TAKE_FCNTL_ARGUMENT(command)             \
    va_list arguments;                           \
    va_start(arguments, command);                \
    void* argument = va_arg(arguments, void*);   \
    va_end(arguments);

BRIDGE_EXPORT int fcntl(int fd, int command, ...) {
    TAKE_FCNTL_ARGUMENT(command);
    return device_fcntl(fd, command, argument, next_fcntl);
}

BRIDGE_EXPORT int fcntl64(int fd, int command, ...) {
    TAKE_FCNTL_ARGUMENT(command);
    return device_fcntl(fd, command, argument, next_fcntl64);
}

BRIDGE_EXPORT int __fcntl_time64(int fd, int command, ...) {
    TAKE_FCNTL_ARGUMENT(command);
    return device_fcntl(fd, command, argument, next_fcntl_time64);
}

BRIDGE_EXPORT int dup(int fd) { return adopted(fd, next_dup(fd)); }

BRIDGE_EXPORT int dup2(int from, int to) { return placed(from, to, next_dup2(from, to)); }

BRIDGE_EXPORT int dup3(int from, int to, int flags) { return placed(from, to, next_dup3(from, to, flags)); }

BRIDGE_EXPORT int close(int fd) {
    if (is_device(fd)) return device_close(fd);
    return next_close(fd);
}

namespace {

// The device's descriptors in a range, for the calls that close ranges.
int device_descriptors_in(unsigned first, unsigned last, int* found, int room) {
    int count = 0;
    for (unsigned fd = first; fd <= last && fd < (1u << 20) && count < room; ++fd)
        if (is_device(int(fd))) found[count++] = int(fd);
    return count;
}

constexpr unsigned CLOSE_RANGE_ONLY_CLOEXEC = 1u << 2;

}  // namespace

BRIDGE_EXPORT int close_range(unsigned first, unsigned last, int flags) {
    int found[MAX_POLLED_DEVICE_ENTRIES];
    const int count = (unsigned(flags) & CLOSE_RANGE_ONLY_CLOEXEC) != 0
                          ? 0
                          : device_descriptors_in(first, last, found, MAX_POLLED_DEVICE_ENTRIES);
    for (int i = 0; i < count; ++i) device_forget(found[i]);
    return next_close_range(first, last, flags);
}

BRIDGE_EXPORT void closefrom(int first) {
    close_range(unsigned(first < 0 ? 0 : first), ~0u, 0);
}

BRIDGE_EXPORT int poll(pollfd* entries, nfds_t count, int timeout) {
    return poll_with_device(entries, count, timeout,
                            [](pollfd* e, nfds_t n, int t) { return next_poll(e, n, t); });
}

BRIDGE_EXPORT int __poll_chk(pollfd* entries, nfds_t count, int timeout, size_t) {
    return poll(entries, count, timeout);
}

BRIDGE_EXPORT int ppoll(pollfd* entries, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    const int64_t milliseconds = milliseconds_of(timeout);
    return poll_with_device(entries, count, int(milliseconds > 0x7fffffff ? 0x7fffffff : milliseconds),
                            [&](pollfd* e, nfds_t n, int t) {
                                if (t < 0) return next_ppoll(e, n, nullptr, mask);
                                const timespec left{time_t(t / 1000), long(t % 1000) * 1000000};
                                return next_ppoll(e, n, &left, mask);
                            });
}

BRIDGE_EXPORT int __ppoll_chk(pollfd* entries, nfds_t count, const timespec* timeout, const sigset_t* mask,
                              size_t) {
    return ppoll(entries, count, timeout, mask);
}

namespace {

bool is_list_entry(const char* entry) {
    constexpr size_t length = sizeof DEVICE_LIST_VARIABLE - 1;
    return std::strncmp(entry, DEVICE_LIST_VARIABLE, length) == 0 && entry[length] == '=';
}

// The program an exec runs gets the environment asked for, its list of the
// device's descriptors replaced by the descriptors that stay open, so that
// its own bridge takes them on. Built on the stack: a child of fork may not
// allocate. `exec` is the C library's call with the new environment.
template <typename Exec>
int with_device_list(char* const envp[], Exec exec) {
    char entry[DEVICE_LIST_ENTRY_BYTES];
    const size_t entry_length = device_list_for_exec(entry, sizeof entry);
    size_t count = 0;
    while (envp != nullptr && envp[count] != nullptr) ++count;
    char** fresh = static_cast<char**>(alloca((count + 2) * sizeof(char*)));
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (!is_list_entry(envp[i])) fresh[kept++] = envp[i];
    if (entry_length > 0) fresh[kept++] = entry;
    fresh[kept] = nullptr;
    return exec(fresh);
}

}  // namespace

BRIDGE_EXPORT int execve(const char* path, char* const argv[], char* const envp[]) {
    return with_device_list(envp, [&](char* const* fresh) { return next_execve(path, argv, fresh); });
}

BRIDGE_EXPORT int execveat(int directory, const char* path, char* const argv[], char* const envp[], int flags) {
    return with_device_list(envp,
                            [&](char* const* fresh) { return next_execveat(directory, path, argv, fresh, flags); });
}

BRIDGE_EXPORT int fexecve(int fd, char* const argv[], char* const envp[]) {
    return with_device_list(envp, [&](char* const* fresh) { return next_fexecve(fd, argv, fresh); });
}
