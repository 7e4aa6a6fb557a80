/*
 * Makes one send, repeated only when a signal interrupts it, and tells a full socket from a broken
 * one.
 */
#include "channel/socket_send.h"

#include <sys/socket.h>

#include <cerrno>

ptrdiff_t send_what_fits(int fd, const char* bytes, size_t length, bool& short_of_room) {
    short_of_room = false;
    for (;;) {
        const ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            short_of_room = true;
            return 0;
        }
        if (n < 0) return -1;
        // 300 taken of 1000 sets the flag.
        short_of_room = size_t(n) < length;
        return n;
    }
}
