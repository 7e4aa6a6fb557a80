// A file opened by name in a directory that everybody may write to (with the
// sticky bit, as /tmp) may be a symbolic link that another user planted there,
// to make this program write wherever it points. Such a link is not followed.
#pragma once
#include <sys/types.h>

// open(2) with the same flags and mode, except that a symbolic link as the
// path's last part is followed only where the kernel's protected-symlinks
// rule would follow it: outside a world-writable sticky directory, or when
// the link belongs to the directory's owner or to this process's user.
// Otherwise fails with EACCES.
int open_refusing_planted_links(const char* path, int flags, mode_t mode);
