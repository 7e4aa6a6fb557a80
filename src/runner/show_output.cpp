#include "runner/show_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

volatile sig_atomic_t output_is_terminal = 0;
volatile sig_atomic_t output_held = 0;

// The one write loop. With cut_when_held it stops as soon as a stop takes
// the television off the screen.
void write_loop(int fd, const char* bytes, size_t length, bool cut_when_held) {
    while (length > 0 && !(cut_when_held && output_held)) {
        const ssize_t n = write(fd, bytes, length);
        if (n > 0) {
            bytes += n;
            length -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // Someone else made the descriptor non-blocking: wait for room.
            struct pollfd room = {fd, POLLOUT, 0};
            if (poll(&room, 1, -1) < 0 && errno != EINTR) return;
            if ((room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
        } else {
            return;  // the terminal or the reader has gone
        }
    }
}

// stdio is always told that everything went out, so it never discards its
// buffer or marks the stream failed.
ssize_t write_show_bytes(void*, const char* bytes, size_t length) {
    write_loop(STDOUT_FILENO, bytes, length, true);
    return ssize_t(length);
}

}  // namespace

void install_show_output() {
    cookie_io_functions_t functions = {};
    functions.write = write_show_bytes;
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr) return;
    output_is_terminal = isatty(STDOUT_FILENO);
    // The buffering stdio would have chosen for the descriptor itself.
    setvbuf(stream, nullptr, output_is_terminal ? _IOLBF : _IOFBF, BUFSIZ);
    stdout = stream;
}

void write_whole(int fd, const char* bytes, size_t length) { write_loop(fd, bytes, length, false); }

void hold_show_output() {
    if (output_is_terminal) output_held = 1;
}

void release_show_output() { output_held = 0; }

bool show_output_held() { return output_held != 0; }

bool show_output_is_terminal() { return output_is_terminal != 0; }
