// Every byte written, the one loop for it: on after an interrupting signal
// and after a short count, stopped by the first write that fails.
// Async-signal-safe.
#pragma once
#include <sys/types.h>

#include <cstddef>

// 0 when all of it went out; otherwise the reason of the write that failed
// (ENOSPC for one that took nothing, as a full disk may answer). written, when
// given, counts what went out either way.
int write_all(int fd, const void* bytes, size_t length, size_t* written = nullptr);
// The same at an offset of a file, whose own offset is left as it was.
int write_all_at(int fd, const void* bytes, size_t length, off_t offset);
