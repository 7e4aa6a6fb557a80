// The C library's own functions behind the ones the bridge stands in for,
// found once when the library is loaded. Every call that is not about the
// sound device goes straight on to them.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include <cstdio>

ssize_t next_write(int fd, const void* data, size_t count);
ssize_t next_writev(int fd, const iovec* pieces, int count);
int next_open(const char* path, int flags, mode_t mode);
int next_open64(const char* path, int flags, mode_t mode);
int next_openat(int directory, const char* path, int flags, mode_t mode);
int next_openat64(int directory, const char* path, int flags, mode_t mode);
int next_close(int fd);
int next_close_range(unsigned first, unsigned last, int flags);
int next_ioctl(int fd, unsigned long request, void* argument);
int next_ioctl_time64(int fd, unsigned long request, void* argument);
int next_fcntl(int fd, int command, void* argument);
int next_fcntl64(int fd, int command, void* argument);
int next_fcntl_time64(int fd, int command, void* argument);
int next_dup(int fd);
int next_dup2(int from, int to);
int next_dup3(int from, int to, int flags);
int next_poll(pollfd* entries, nfds_t count, int timeout);
int next_ppoll(pollfd* entries, nfds_t count, const timespec* timeout, const sigset_t* mask);
FILE* next_fopen(const char* path, const char* mode);
FILE* next_fopen64(const char* path, const char* mode);
FILE* next_fdopen(int fd, const char* mode);
int next_execve(const char* path, char* const argv[], char* const envp[]);
int next_execveat(int directory, const char* path, char* const argv[], char* const envp[], int flags);
int next_fexecve(int fd, char* const argv[], char* const envp[]);
