#include "bridge/libc_next.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using write_call = ssize_t (*)(int, const void*, size_t);
using open_call = int (*)(const char*, int, ...);
using openat_call = int (*)(int, const char*, int, ...);
using close_call = int (*)(int);
using ioctl_call = int (*)(int, unsigned long, ...);
using fopen_call = FILE* (*)(const char*, const char*);
using fclose_call = int (*)(FILE*);

write_call write_next = nullptr;
open_call open_next = nullptr;
open_call open64_next = nullptr;
openat_call openat_next = nullptr;
openat_call openat64_next = nullptr;
close_call close_next = nullptr;
ioctl_call ioctl_next = nullptr;
fopen_call fopen_next = nullptr;
fopen_call fopen64_next = nullptr;
fclose_call fclose_next = nullptr;

template <typename Call>
Call find_next(const char* name) {
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// Before any other code of the process runs, so that the lookups never
// happen later in a signal handler.
__attribute__((constructor)) void find_next_calls() {
    write_next = find_next<write_call>("write");
    open_next = find_next<open_call>("open");
    open64_next = find_next<open_call>("open64");
    openat_next = find_next<openat_call>("openat");
    openat64_next = find_next<openat_call>("openat64");
    close_next = find_next<close_call>("close");
    ioctl_next = find_next<ioctl_call>("ioctl");
    fopen_next = find_next<fopen_call>("fopen");
    fopen64_next = find_next<fopen_call>("fopen64");
    fclose_next = find_next<fclose_call>("fclose");
}

}  // namespace

// A call that comes in before the constructor has run (from another
// library's constructor) goes to the kernel directly.
ssize_t next_write(int fd, const void* data, size_t count) {
    if (write_next != nullptr) return write_next(fd, data, count);
    return syscall(SYS_write, fd, data, count);
}

int next_open(const char* path, int flags, mode_t mode) {
    if (open_next != nullptr) return open_next(path, flags, mode);
    return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int next_open64(const char* path, int flags, mode_t mode) {
    if (open64_next != nullptr) return open64_next(path, flags, mode);
    return next_open(path, flags | O_LARGEFILE, mode);
}

int next_openat(int directory, const char* path, int flags, mode_t mode) {
    if (openat_next != nullptr) return openat_next(directory, path, flags, mode);
    return int(syscall(SYS_openat, directory, path, flags, mode));
}

int next_openat64(int directory, const char* path, int flags, mode_t mode) {
    if (openat64_next != nullptr) return openat64_next(directory, path, flags, mode);
    return next_openat(directory, path, flags | O_LARGEFILE, mode);
}

int next_close(int fd) {
    if (close_next != nullptr) return close_next(fd);
    return int(syscall(SYS_close, fd));
}

int next_ioctl(int fd, unsigned long request, void* argument) {
    if (ioctl_next != nullptr) return ioctl_next(fd, request, argument);
    return int(syscall(SYS_ioctl, fd, request, argument));
}

FILE* next_fopen(const char* path, const char* mode) {
    if (fopen_next == nullptr) fopen_next = find_next<fopen_call>("fopen");
    return fopen_next(path, mode);
}

FILE* next_fopen64(const char* path, const char* mode) {
    if (fopen64_next == nullptr) fopen64_next = find_next<fopen_call>("fopen64");
    return fopen64_next(path, mode);
}

int next_fclose(FILE* stream) {
    if (fclose_next == nullptr) fclose_next = find_next<fclose_call>("fclose");
    return fclose_next(stream);
}
