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
#include "common/television_layout.h"
#include "runner/show_output.h"

namespace {

// Written once by enter_show_terminal_mode; a signal that comes before that
// finds the "have" flag false and leaves the terminal alone.
tcflag_t saved_local_flags = 0;
volatile sig_atomic_t have_saved_local_flags = 0;
// The terminal is in show mode now (a stop gives it back).
volatile sig_atomic_t in_show_mode = 0;
// From the intro on, the terminal holds a saved corner of the show area.
volatile sig_atomic_t show_area_on_terminal = 0;
// Counts stops; the main flow compares it to tell whether one came while it
// was getting the terminal back.
volatile sig_atomic_t stop_count = 0;
volatile sig_atomic_t stopped_since_redraw = 0;

// The show ended, but the sound it was to write is not all there.
constexpr int LOST_SOUND_STATUS = 1;
constexpr char SONG_OVER_TEXT[] = "Holy-Shit!!! I can't believe you watched the whole thing!!";
constexpr char INTERRUPTED_TEXT[] = ":C";
// From the saved corner to the line below the television.
constexpr fixed_text BELOW_SHOW_AREA = [] {
    fixed_text t;
    t.text("\x1b[u\x1b[").number(TELEVISION_ROWS - 1).text("B\r\n");
    return t;
}();

// SIGHUP: the terminal went away, and rada.wav still gets its true sizes.
// SIGPIPE ends the show too: standard output piped into a program that quits
// must not leave the terminal in show mode.
constexpr int TERMINATION_SIGNALS[] = {SIGQUIT, SIGABRT, SIGINT, SIGTERM, SIGHUP, SIGPIPE};
// Ctrl-Z, and a show in the background that reads or sets the terminal.
constexpr int STOP_SIGNALS[] = {SIGTSTP, SIGTTIN, SIGTTOU};

template <size_t N>
void add_signals(sigset_t* set, const int (&signals)[N]) {
    for (int sig : signals) sigaddset(set, sig);
}

// Neither an ending nor a stop may start while one of them runs.
void show_signal_set(sigset_t* set) {
    sigemptyset(set);
    add_signals(set, TERMINATION_SIGNALS);
    add_signals(set, STOP_SIGNALS);
}

void write_text(const char* text) { write_whole(STDOUT_FILENO, text, std::strlen(text)); }

void set_show_mode() {
    struct termios attributes;
    if (tcgetattr(STDIN_FILENO, &attributes) != 0) return;
    attributes.c_lflag &= ~tcflag_t(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
    in_show_mode = 1;
}

// Async-signal-safe. Keys typed during the show were for the show: the rest
// of an arrow key must not reach the shell.
void give_terminal_back() {
    std::atomic_signal_fence(std::memory_order_acquire);
    if (!have_saved_local_flags) return;
    in_show_mode = 0;
    tcflush(STDIN_FILENO, TCIFLUSH);
    struct termios attributes;
    if (tcgetattr(STDIN_FILENO, &attributes) == 0) {
        attributes.c_lflag = saved_local_flags;
        tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
    }
}

void termination_handler(int signal_number) { end_show(signal_number); }
void stop_handler(int signal_number);

void install_handler(int signal_number, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    show_signal_set(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = handler;
    sigaction(signal_number, &action, nullptr);
}

// The stop itself is taken here, with async-signal-safe calls only; the
// television is drawn again from the main flow (television_needs_redraw).
// The show stops by the very signal it got, at its default action, so the
// shell reports the usual kind of stop.
void stop_handler(int signal_number) {
    const int saved_errno = errno;
    stop_count = stop_count + 1;
    stopped_since_redraw = 1;
    if (!show_output_held()) {
        if (show_area_on_terminal && show_output_is_terminal()) write_text(BELOW_SHOW_AREA.c_str());
        hold_show_output();
    }
    if (in_show_mode) give_terminal_back();

    signal(signal_number, SIG_DFL);
    sigset_t this_signal, previous;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal_number);
    raise(signal_number);
    sigprocmask(SIG_UNBLOCK, &this_signal, &previous);  // stopped here until continued
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    install_handler(signal_number, stop_handler);
    errno = saved_errno;
}

}  // namespace

void install_signal_handlers(void (*termination)(int signal_number)) {
    for (int sig : TERMINATION_SIGNALS) install_handler(sig, termination != nullptr ? termination : termination_handler);
    for (int sig : STOP_SIGNALS) install_handler(sig, stop_handler);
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
        set_show_mode();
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

void note_show_area_on_terminal() { show_area_on_terminal = 1; }

bool television_needs_redraw() {
    if (!stopped_since_redraw) return false;
    sigset_t stops, previous;
    sigemptyset(&stops);
    add_signals(&stops, STOP_SIGNALS);
    for (;;) {
        const sig_atomic_t seen = stop_count;
        // What was printed for the television while it was off the screen
        // goes nowhere.
        std::fflush(stdout);
        // In the background this stops the show again (SIGTTOU) until it is
        // back in the foreground.
        if (have_saved_local_flags) set_show_mode();
        sigprocmask(SIG_BLOCK, &stops, &previous);
        const bool settled = seen == stop_count;
        if (settled) {
            stopped_since_redraw = 0;
            release_show_output();
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (settled) break;
    }
    return show_area_on_terminal && show_output_is_terminal();
}

// Safe in signal context. The termination and stop signals are blocked
// first, so one ending runs at most once and is never stopped halfway. When a
// signal brought us here, nothing in the ending touches stdio, whose state
// the signal may have interrupted: the text goes out with write(2) and the
// process ends with _exit; whatever stdio still held is dropped, and the area
// is cleared anyway. Called by the program itself, stdout is flushed first,
// so the byte stream is the same as through stdio. Every write of the ending
// gives up once the output stands still (limit_output_waits): the terminal
// is given back and the process ends however stuck its output is.
void end_show(int signal_number) {
    sigset_t blocked;
    show_signal_set(&blocked);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    std::atomic_signal_fence(std::memory_order_acquire);
    limit_output_waits();

    const bool from_signal = signal_number != 0;
    if (!from_signal) std::fflush(stdout);

    // After a stop and before the redraw there is no television on the
    // screen to clear: the text goes where the cursor is.
    if (!show_output_held()) {
        write_text("\x1b[u");
        for (int i = 0; i < TELEVISION_ROWS; ++i) write_text("\x1b[K\n");
        write_text("\x1b[u");
    }
    write_text(sample_clock.load(std::memory_order_relaxed) == SAMPLE_CLOCK_SONG_OVER ? SONG_OVER_TEXT
                                                                                     : INTERRUPTED_TEXT);
    write_text("\n");
    give_terminal_back();

    const int status = finish_audio_sink() ? 0 : LOST_SOUND_STATUS;
    if (from_signal) _exit(status);
    std::exit(status);
}
