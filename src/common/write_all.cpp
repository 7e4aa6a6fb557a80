/*
 * Writes a whole buffer through one loop, at the descriptor's own offset or a given one, and
 * returns 0 or an errno value.
 */
#include "common/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace {

// offset < 0: at the descriptor's own offset.
int write_from(int fd, const void* bytes, size_t length, off_t offset, size_t* written) {
    const char* next = static_cast<const char*>(bytes);
    size_t done = 0;
    int error = 0;
    while (done < length) {
        const ssize_t n = offset < 0 ? write(fd, next + done, length - done)
                                     : pwrite(fd, next + done, length - done, offset + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero bytes taken sets no errno, so ENOSPC stands in and the loop cannot spin.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(n);
    }
    // Set on failure too: 60 of 100 bytes taken before an error gives 60.
    if (written != nullptr) *written = done;
    return error;
}

}  // namespace

int write_all(int fd, const void* bytes, size_t length, size_t* written) {
    return write_from(fd, bytes, length, -1, written);
}

int write_all_at(int fd, const void* bytes, size_t length, off_t offset) {
    return write_from(fd, bytes, length, offset, nullptr);
}
