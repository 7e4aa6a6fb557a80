/*
 * Turns ADDRESS:PORT text into a socket address and opens a listening socket on it, or takes over
 * sockets that a service manager opened beforehand. parse_listen_address fills a listen_address,
 * whose family and length open_listener then passes to socket and bind. Both ways yield
 * non-blocking, close-on-exec descriptors that the caller owns. listener_name goes the other way,
 * from a descriptor back to text in the same form.
 */
#include "channel/listen_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "channel/peer_address.h"

namespace {

constexpr int LISTEN_BACKLOG = 4096;
constexpr int FIRST_ACTIVATED_FD = 3;

bool parse_number(const char* text, long& value) {
    if (text == nullptr || *text == 0) return false;
    char* end = nullptr;
    // strtol reports overflow through errno alone, and a success leaves an old errno in place, so
    // it is cleared first.
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == 0;
}

}  // namespace

bool parse_listen_address(const std::string& text, listen_address& parsed, std::string& error) {
    parsed = {};
    // The last colon splits, since an IPv6 host has colons of its own: "[::1]:2323" gives the host
    // "[::1]" and port 2323. A bare "::1" splits into ":" and 1 and is then refused as a host.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        error = "expected ADDRESS:PORT, got " + text;
        return false;
    }
    std::string host = text.substr(0, colon);
    uint16_t port = 0;
    if (!parse_port(text.substr(colon + 1), port)) {
        error = "not a port: " + text.substr(colon + 1);
        return false;
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(parsed.address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) == 1) {
            parsed.length = sizeof v6;
            return true;
        }
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(parsed.address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
            parsed.length = sizeof v4;
            return true;
        }
    }
    error = "not a numeric address (IPv6 goes in brackets): " + host;
    return false;
}

int open_listener(const listen_address& where, std::string& error) {
    const int fd = socket(where.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int on = 1;
    // Lets a restarted program bind while connections of the earlier one are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::] is IPv6 only, so 0.0.0.0 can be listened on beside it.
    if (where.address.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&where.address), where.length) != 0 ||
        listen(fd, LISTEN_BACKLOG) != 0) {
        // The reason is read before close, which may change errno.
        error = std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<int> activated_listeners(std::string& error) {
    std::vector<int> fds;
    long pid = 0, count = 0;
    // The variables count only when LISTEN_PID names this very process; a copy inherited from a
    // parent is ignored.
    const bool for_us = parse_number(std::getenv("LISTEN_PID"), pid) && pid == long(getpid());
    const bool counted = parse_number(std::getenv("LISTEN_FDS"), count);
    // Removed after their values are parsed but before the early returns, so they are gone on
    // every path.
    unsetenv("LISTEN_PID");
    unsetenv("LISTEN_FDS");
    unsetenv("LISTEN_FDNAMES");
    if (!for_us || !counted) return fds;
    if (count < 0 || count > 64) {
        error = "LISTEN_FDS is out of range";
        return fds;
    }
    // Passed descriptors are numbered from 3 without gaps: a count of 2 means 3 and 4.
    for (int fd = FIRST_ACTIVATED_FD; fd < FIRST_ACTIVATED_FD + int(count); ++fd) {
        int type = 0, listening = 0;
        socklen_t size = sizeof type;
        socklen_t size2 = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM ||
            getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size2) != 0 || !listening) {
            error = "descriptor " + std::to_string(fd) + " from the service manager is not a listening stream socket";
            // One bad descriptor does not discard the rest, so the caller can get both sockets and
            // an error.
            continue;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fds.push_back(fd);
    }
    return fds;
}

std::string listener_name(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "?";
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        std::string name(1, '[');
        name.append(text).append("]:").append(std::to_string(ntohs(v6.sin6_port)));
        return name;
    }
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    return "?";
}
