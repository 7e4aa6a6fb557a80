// The C library's own functions behind the ones the bridge stands in for,
// found once when the library is loaded. Every call that is not about the
// sound device goes straight on to them.
#pragma once
#include <sys/types.h>

#include <cstdio>

ssize_t next_write(int fd, const void* data, size_t count);
int next_open(const char* path, int flags, mode_t mode);
int next_open64(const char* path, int flags, mode_t mode);
int next_openat(int directory, const char* path, int flags, mode_t mode);
int next_openat64(int directory, const char* path, int flags, mode_t mode);
int next_close(int fd);
int next_ioctl(int fd, unsigned long request, void* argument);
FILE* next_fopen(const char* path, const char* mode);
FILE* next_fopen64(const char* path, const char* mode);
int next_fclose(FILE* stream);
