/*
 * Reaches the C library's own versions of the calls that interpose.cpp defines under the same
 * names, so the bridge can pass a call on without calling itself. A constructor fills a table of
 * function pointers with dlsym, and each next_ function tests its own pointer and calls through
 * it. While that pointer is null, the descriptor, poll and exec calls end in a raw system call,
 * some by way of a plainer sibling; the stream calls have no kernel counterpart and look their
 * name up on the spot. Callers see one convention on both routes, because syscall() also reports
 * failure as -1 with errno.
 */
#include "bridge/libc_next.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using write_call = ssize_t (*)(int, const void*, size_t);
using writev_call = ssize_t (*)(int, const iovec*, int);
using open_call = int (*)(const char*, int, ...);
using openat_call = int (*)(int, const char*, int, ...);
using close_call = int (*)(int);
using close_range_call = int (*)(unsigned, unsigned, int);
using ioctl_call = int (*)(int, unsigned long, ...);
using fcntl_call = int (*)(int, int, ...);
using dup_call = int (*)(int);
using dup2_call = int (*)(int, int);
using dup3_call = int (*)(int, int, int);
using poll_call = int (*)(pollfd*, nfds_t, int);
using ppoll_call = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
using fopen_call = FILE* (*)(const char*, const char*);
using fdopen_call = FILE* (*)(int, const char*);
using execve_call = int (*)(const char*, char* const[], char* const[]);
using execveat_call = int (*)(int, const char*, char* const[], char* const[], int);
using fexecve_call = int (*)(int, char* const[], char* const[]);

// Null has two meanings here: the constructor has not come this far yet, or the C library has no
// function of that name. The second lasts for the whole run, so the fallbacks below are not only
// for start-up.
write_call write_next = nullptr;
writev_call writev_next = nullptr;
open_call open_next = nullptr;
open_call open64_next = nullptr;
openat_call openat_next = nullptr;
openat_call openat64_next = nullptr;
close_call close_next = nullptr;
close_range_call close_range_next = nullptr;
ioctl_call ioctl_next = nullptr;
ioctl_call ioctl_time64_next = nullptr;
fcntl_call fcntl_next = nullptr;
fcntl_call fcntl64_next = nullptr;
fcntl_call fcntl_time64_next = nullptr;
dup_call dup_next = nullptr;
dup2_call dup2_next = nullptr;
dup3_call dup3_next = nullptr;
poll_call poll_next = nullptr;
ppoll_call ppoll_next = nullptr;
fopen_call fopen_next = nullptr;
fopen_call fopen64_next = nullptr;
fdopen_call fdopen_next = nullptr;
execve_call execve_next = nullptr;
execveat_call execveat_next = nullptr;
fexecve_call fexecve_next = nullptr;

template <typename Call>
Call find_next(const char* name) {
    // RTLD_NEXT searches the libraries after this one in lookup order. A default search could find
    // the bridge's own exported write or open instead, and passing a call on would then recurse
    // without end.
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

// Before any other code of the process runs, so that the lookups never
// happen later in a signal handler. The 64-bit-time names exist only on
// 32-bit machines. Ahead of the bridge's other constructors, which may
// already take on a device.
__attribute__((constructor(101))) void find_next_calls() {
    // Each pointer is tested separately, so a call that arrives halfway through these lookups
    // still works: it uses the C library where the name is already found and the fallback where it
    // is not.
    write_next = find_next<write_call>("write");
    writev_next = find_next<writev_call>("writev");
    open_next = find_next<open_call>("open");
    open64_next = find_next<open_call>("open64");
    openat_next = find_next<openat_call>("openat");
    openat64_next = find_next<openat_call>("openat64");
    close_next = find_next<close_call>("close");
    close_range_next = find_next<close_range_call>("close_range");
    ioctl_next = find_next<ioctl_call>("ioctl");
    ioctl_time64_next = find_next<ioctl_call>("__ioctl_time64");
    fcntl_next = find_next<fcntl_call>("fcntl");
    fcntl64_next = find_next<fcntl_call>("fcntl64");
    fcntl_time64_next = find_next<fcntl_call>("__fcntl_time64");
    dup_next = find_next<dup_call>("dup");
    dup2_next = find_next<dup2_call>("dup2");
    dup3_next = find_next<dup3_call>("dup3");
    poll_next = find_next<poll_call>("poll");
    ppoll_next = find_next<ppoll_call>("ppoll");
    fopen_next = find_next<fopen_call>("fopen");
    fopen64_next = find_next<fopen_call>("fopen64");
    fdopen_next = find_next<fdopen_call>("fdopen");
    execve_next = find_next<execve_call>("execve");
    execveat_next = find_next<execveat_call>("execveat");
    fexecve_next = find_next<fexecve_call>("fexecve");
}

}  // namespace

// A call that comes in before the constructor has run (from another
// library's constructor) goes to the kernel directly.
ssize_t next_write(int fd, const void* data, size_t count) {
    if (write_next != nullptr) return write_next(fd, data, count);
    return syscall(SYS_write, fd, data, count);
}

ssize_t next_writev(int fd, const iovec* pieces, int count) {
    if (writev_next != nullptr) return writev_next(fd, pieces, count);
    return syscall(SYS_writev, fd, pieces, count);
}

int next_open(const char* path, int flags, mode_t mode) {
    if (open_next != nullptr) return open_next(path, flags, mode);
    // Goes through openat with AT_FDCWD, which resolves a relative path as open does; some
    // machines have no open system call. The mode is passed even when it is 0, as the kernel
    // ignores it unless a file is created.
    return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int next_open64(const char* path, int flags, mode_t mode) {
    if (open64_next != nullptr) return open64_next(path, flags, mode);
    // Without O_LARGEFILE a 32-bit process could not open a file too large for a 32-bit offset;
    // the flag keeps that property when the plain open stands in.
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

// Goes past the bridge's own close, so the device's bookkeeping is untouched. adopted() in
// interpose.cpp uses this to drop a duplicate that device_adopt refused.
int next_close(int fd) {
    if (close_next != nullptr) return close_next(fd);
    return int(syscall(SYS_close, fd));
}

int next_close_range(unsigned first, unsigned last, int flags) {
    if (close_range_next != nullptr) return close_range_next(first, last, flags);
    return int(syscall(SYS_close_range, first, last, flags));
}

int next_ioctl(int fd, unsigned long request, void* argument) {
    if (ioctl_next != nullptr) return ioctl_next(fd, request, argument);
    return int(syscall(SYS_ioctl, fd, request, argument));
}

int next_ioctl_time64(int fd, unsigned long request, void* argument) {
    if (ioctl_time64_next != nullptr) return ioctl_time64_next(fd, request, argument);
    // Where the 64-bit-time name does not exist, the plain call takes the same request and
    // argument.
    return next_ioctl(fd, request, argument);
}

// Integer arguments travel in the pointer as well: the flags of F_SETFL arrive here as a void* and
// are handed on with their bits unchanged.
int next_fcntl(int fd, int command, void* argument) {
    if (fcntl_next != nullptr) return fcntl_next(fd, command, argument);
    return int(syscall(SYS_fcntl, fd, command, argument));
}

int next_fcntl64(int fd, int command, void* argument) {
    if (fcntl64_next != nullptr) return fcntl64_next(fd, command, argument);
    return next_fcntl(fd, command, argument);
}

int next_fcntl_time64(int fd, int command, void* argument) {
    if (fcntl_time64_next != nullptr) return fcntl_time64_next(fd, command, argument);
    // Falls back one step at a time: to fcntl64, from there to fcntl, and last to the kernel.
    return next_fcntl64(fd, command, argument);
}

int next_dup(int fd) {
    if (dup_next != nullptr) return dup_next(fd);
    return int(syscall(SYS_dup, fd));
}

int next_dup2(int from, int to) {
    if (dup2_next != nullptr) return dup2_next(from, to);
    // The dup3 system call rejects equal descriptors with EINVAL, while dup2 must return the
    // descriptor if it is open. F_GETFD makes that check without changing anything: dup2(5, 5)
    // gives 5 when 5 is open, otherwise -1 with EBADF.
    if (from == to) return int(syscall(SYS_fcntl, from, F_GETFD)) < 0 ? -1 : to;
    return int(syscall(SYS_dup3, from, to, 0));
}

int next_dup3(int from, int to, int flags) {
    if (dup3_next != nullptr) return dup3_next(from, to, flags);
    return int(syscall(SYS_dup3, from, to, flags));
}

int next_poll(pollfd* entries, nfds_t count, int timeout) {
    if (poll_next != nullptr) return poll_next(entries, count, timeout);
    // A null timeout waits for ever, which is what a negative poll timeout asks for. The last
    // argument is the size in bytes of the kernel's signal set, which is smaller than the C
    // library's sigset_t.
    if (timeout < 0) return int(syscall(SYS_ppoll, entries, count, nullptr, nullptr, 8));
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 s and 500000000 ns. A
    // timeout of 0 becomes a zero time, so the call returns at once.
    const timespec left{time_t(timeout / 1000), long(timeout % 1000) * 1000000};
    return int(syscall(SYS_ppoll, entries, count, &left, nullptr, 8));
}

int next_ppoll(pollfd* entries, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (ppoll_next != nullptr) return ppoll_next(entries, count, timeout, mask);
    return int(syscall(SYS_ppoll, entries, count, timeout, mask, 8));
}

FILE* next_fopen(const char* path, const char* mode) {
    // Stores the result, so a stream opened before the constructor has run costs one lookup; the
    // constructor later finds the same function again.
    if (fopen_next == nullptr) fopen_next = find_next<fopen_call>("fopen");
    return fopen_next(path, mode);
}

FILE* next_fopen64(const char* path, const char* mode) {
    if (fopen64_next == nullptr) fopen64_next = find_next<fopen_call>("fopen64");
    return fopen64_next(path, mode);
}

FILE* next_fdopen(int fd, const char* mode) {
    if (fdopen_next == nullptr) fdopen_next = find_next<fdopen_call>("fdopen");
    return fdopen_next(fd, mode);
}

int next_execve(const char* path, char* const argv[], char* const envp[]) {
    if (execve_next != nullptr) return execve_next(path, argv, envp);
    return int(syscall(SYS_execve, path, argv, envp));
}

int next_execveat(int directory, const char* path, char* const argv[], char* const envp[], int flags) {
    if (execveat_next != nullptr) return execveat_next(directory, path, argv, envp, flags);
    return int(syscall(SYS_execveat, directory, path, argv, envp, flags));
}

int next_fexecve(int fd, char* const argv[], char* const envp[]) {
    if (fexecve_next != nullptr) return fexecve_next(fd, argv, envp);
    // The kernel has no fexecve call; AT_EMPTY_PATH makes execveat run the file that fd itself
    // refers to.
    return int(syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH));
}
