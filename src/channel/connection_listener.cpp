/*
 * Accepts connections for up to MAX_ACCEPT_LOOPS groups of listening sockets and hands each one to
 * its group's take function, or to the proxy gate when the peer is a balancer. open_accept_loop
 * registers a group's sockets, and the event loop then calls on_listener when one is ready. Two
 * things silence them: a group's own pause after a failed accept, ended by resume_accepting, and
 * hold_accepting for all groups. Neither closes a listener.
 */
#include "channel/connection_listener.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "channel/event_loop.h"
#include "channel/proxy_gate.h"

namespace {

struct accept_loop {
    std::vector<int> listeners;
    accept_settings settings;
    bool paused = false;
    int64_t resumes_ms = 0;
    int spare_fd = -1;  // given up to refuse a client politely when no descriptor is left
};

accept_loop loops[MAX_ACCEPT_LOOPS];
int loop_count = 0;
int listener_handler = -1;
bool holding = false;

// A tag names the loop and its listener.
uint64_t tag_of(int loop, size_t listener) { return uint64_t(loop) << 32 | listener; }

void pause_accepting(int index, bool pause) {
    accept_loop& loop = loops[index];
    // Returning here also keeps a second failure from prolonging a pause already running.
    if (loop.paused == pause) return;
    loop.paused = pause;
    for (size_t i = 0; i < loop.listeners.size(); ++i)
        change_watch(loop.listeners[i], pause ? 0u : uint32_t(EPOLLIN), listener_handler, tag_of(index, i));
    if (pause) loop.resumes_ms = monotonic_ms() + ACCEPT_PAUSE_MS;
}

// No descriptor left: the spare one makes room to tell one client so.
bool refuse_for_lack_of_descriptors(accept_loop& loop, int listener) {
    // Also the case when the group gave no no_descriptor_line, so strlen below never gets null.
    if (loop.spare_fd < 0) return false;
    close(loop.spare_fd);
    loop.spare_fd = -1;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
        const char* line = loop.settings.no_descriptor_line;
        send(fd, line, std::strlen(line), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        if (loop.settings.refused != nullptr) loop.settings.refused();
    }
    // Reopened after the client's descriptor is closed, which leaves room for it.
    loop.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd >= 0;
}

void on_listener(uint64_t tag, uint32_t) {
    // Undoes tag_of: loop 1, listener 2 is 0x100000002, with 1 in the high half and 2 in the low.
    const int index = int(tag >> 32);
    if (index >= loop_count) return;
    accept_loop& loop = loops[index];
    const int listener = loop.listeners[size_t(uint32_t(tag))];
    // Bounds one wake, so a rush on one listener cannot keep the thread from other work; tries
    // that fail and continue count too.
    for (int i = 0; i < loop.settings.accepts_per_wake; ++i) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if ((errno == EMFILE || errno == ENFILE) && refuse_for_lack_of_descriptors(loop, listener)) continue;
            // Out of descriptors or memory: the client waits in the backlog
            // while the listeners rest a moment, instead of waking us for ever.
            pause_accepting(index, true);
            return;
        }
        const peer_address peer = peer_address_of(address);
        // A balancer's address is not the viewer's, so take goes to the gate along with the
        // connection.
        if (from_balancer(peer))
            await_proxy_header(fd, loop.settings.take);
        else
            loop.settings.take(fd, peer);
    }
}

void resume_accepting(int64_t now_ms) {
    // A pause that runs out during a hold must wait, as lifting it would turn EPOLLIN back on.
    if (holding) return;
    for (int i = 0; i < loop_count; ++i)
        if (loops[i].paused && now_ms >= loops[i].resumes_ms) pause_accepting(i, false);
}

}  // namespace

bool open_accept_loop(const std::vector<int>& listeners, const accept_settings& settings) {
    if (loop_count == MAX_ACCEPT_LOOPS) return false;
    if (listener_handler < 0) {
        listener_handler = add_ready_handler(on_listener);
        if (listener_handler < 0 || !add_housekeeping(resume_accepting)) return false;
    }
    const int index = loop_count++;
    accept_loop& loop = loops[index];
    loop.listeners = listeners;
    loop.settings = settings;
    if (settings.no_descriptor_line != nullptr) loop.spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (size_t i = 0; i < listeners.size(); ++i)
        if (!watch(listeners[i], EPOLLIN, listener_handler, tag_of(index, i))) return false;
    return true;
}

void hold_accepting(bool hold) {
    holding = hold;
    for (int index = 0; index < loop_count; ++index) {
        const accept_loop& loop = loops[index];
        // Ending a hold leaves a paused loop silent until resume_accepting finds its time is up.
        const uint32_t events = hold || loop.paused ? 0u : uint32_t(EPOLLIN);
        for (size_t i = 0; i < loop.listeners.size(); ++i)
            change_watch(loop.listeners[i], events, listener_handler, tag_of(index, i));
    }
}
