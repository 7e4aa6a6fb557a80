/*
 * Sends state lines to the service manager and spaces out its keep-alives. open_service_notify
 * must run first: until it has set manager_length and the interval, notify_service returns true
 * without sending and service_watchdog returns at once.
 */
#include "channel/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

sockaddr_un manager{};
socklen_t manager_length = 0;
int64_t watchdog_interval_ms = 0;  // half of the manager's timeout; 0: no watchdog
int64_t next_keepalive_ms = 0;

}  // namespace

void open_service_notify() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    // A path that would fill sun_path is ignored, which keeps a terminating zero.
    if (path != nullptr && (path[0] == '/' || path[0] == '@') && std::strlen(path) < sizeof manager.sun_path) {
        manager.sun_family = AF_UNIX;
        std::memcpy(manager.sun_path, path, std::strlen(path));
        // A leading zero byte marks an abstract name; every byte within the length belongs to such
        // a name, so no terminator is counted.
        if (path[0] == '@') manager.sun_path[0] = '\0';
        manager_length = socklen_t(offsetof(sockaddr_un, sun_path) + std::strlen(path));
    }
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    const bool for_us = pid == nullptr || std::strtol(pid, nullptr, 10) == long(getpid());
    if (usec != nullptr && for_us) {
        const long long microseconds = std::strtoll(usec, nullptr, 10);
        // Dividing by 2000 halves and converts to milliseconds: 30000000 gives 15000. At least 1,
        // since 0 means no watchdog.
        if (microseconds > 0) watchdog_interval_ms = std::max<long long>(1, microseconds / 2000);
    }
}

bool notify_service(const char* state) {
    if (manager_length == 0) return true;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const ssize_t sent = sendto(fd, state, std::strlen(state), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&manager), manager_length);
    close(fd);
    return sent == ssize_t(std::strlen(state));
}

void service_watchdog(int64_t now_ms) {
    if (watchdog_interval_ms == 0 || now_ms < next_keepalive_ms) return;
    next_keepalive_ms = now_ms + watchdog_interval_ms;
    notify_service("WATCHDOG=1");
}
