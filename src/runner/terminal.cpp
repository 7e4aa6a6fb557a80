#include "runner/terminal.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_sink.h"
#include "common/sample_clock.h"

namespace {

// Written once by enter_show_terminal_mode; a signal that comes before that
// finds the "have" flag false and leaves the terminal alone.
tcflag_t saved_local_flags = 0;
volatile sig_atomic_t have_saved_local_flags = 0;

constexpr int SHOW_AREA_LINES = 18;
constexpr char SONG_OVER_TEXT[] = "Holy-Shit!!! I can't believe you watched the whole thing!!";
constexpr char INTERRUPTED_TEXT[] = ":C";

// SIGHUP: the terminal went away, and rada.wav still gets its true sizes.
// SIGPIPE ends the show too: standard output piped into a program that quits
// must not leave the terminal in show mode.
constexpr int TERMINATION_SIGNALS[] = {SIGQUIT, SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void termination_signal_set(sigset_t* set) {
    sigemptyset(set);
    for (int sig : TERMINATION_SIGNALS) sigaddset(set, sig);
}

void write_all(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= size_t(n);
    }
}

void write_text(const char* text) { write_all(text, std::strlen(text)); }

void signal_handler(int signal_number) { end_show(signal_number); }

}  // namespace

void install_signal_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = signal_handler;
    // While one ending runs, no other termination signal may start another.
    termination_signal_set(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : TERMINATION_SIGNALS) sigaction(sig, &action, nullptr);
}

// Standard input stays blocking: on a terminal it is the same open file as
// standard output, and a non-blocking paint would lose what the terminal
// cannot take at once. The keyboard is polled instead.
void enter_show_terminal_mode() {
    struct termios attributes;
    if (tcgetattr(STDIN_FILENO, &attributes) == 0) {
        saved_local_flags = attributes.c_lflag;
        // The saved value must be in place before a handler can see the mark.
        std::atomic_signal_fence(std::memory_order_release);
        have_saved_local_flags = 1;
        attributes.c_lflag &= ~tcflag_t(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
    }
}

// One byte at most, and only when one is there: the same for a terminal, a
// pipe, a file and /dev/null.
void poll_keyboard() {
    struct pollfd keyboard = {STDIN_FILENO, POLLIN, 0};
    if (poll(&keyboard, 1, 0) != 1 || (keyboard.revents & POLLIN) == 0) return;
    unsigned char byte = 0;
    if (read(STDIN_FILENO, &byte, 1) == 1 && byte == KEY_ESCAPE) end_show(0);
}

// Safe in signal context. All termination signals are blocked first, so one
// ending runs at most once. When a signal brought us here, nothing in the
// ending touches stdio, whose state the signal may have interrupted: the text
// goes out with write(2) and the process ends with _exit; whatever stdio still
// held is dropped, and the area is cleared anyway. Called by the program
// itself, stdout is flushed first, so the byte stream is the same as through
// stdio.
void end_show(int signal_number) {
    sigset_t termination;
    termination_signal_set(&termination);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    std::atomic_signal_fence(std::memory_order_acquire);

    const bool from_signal = signal_number != 0;
    if (!from_signal) std::fflush(stdout);

    write_text("\x1b[u");
    for (int i = 0; i < SHOW_AREA_LINES; ++i) write_text("\x1b[K\n");
    write_text("\x1b[u");
    write_text(sample_clock.load(std::memory_order_relaxed) == SAMPLE_CLOCK_SONG_OVER ? SONG_OVER_TEXT : INTERRUPTED_TEXT);
    write_text("\n");

    if (have_saved_local_flags) {
        // Keys typed during the show were for the show: the rest of an arrow
        // key must not reach the shell.
        tcflush(STDIN_FILENO, TCIFLUSH);
        struct termios attributes;
        if (tcgetattr(STDIN_FILENO, &attributes) == 0) {
            attributes.c_lflag = saved_local_flags;
            tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
        }
    }

    finish_audio_sink();
    if (from_signal) _exit(0);
    std::exit(0);
}
