/* Preloaded into beertv-channel: every wait for events fails, as one on a
   broken descriptor would. */
#include <errno.h>
#include <sys/epoll.h>

int epoll_wait(int epoll_fd, struct epoll_event* events, int max_events, int timeout_ms) {
    (void)epoll_fd;
    (void)events;
    (void)max_events;
    (void)timeout_ms;
    errno = ENOMEM;
    return -1;
}
