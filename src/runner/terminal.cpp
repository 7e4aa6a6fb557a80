#include "runner/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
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
#include "runner/terminal_size.h"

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
// Counts continues, so a stop can tell whether one came after it was asked for.
volatile sig_atomic_t continue_count = 0;
// A status line stands below the television.
volatile sig_atomic_t status_line_is_shown = 0;
// The terminal has changed its size since the main flow last looked.
volatile sig_atomic_t resized = 0;
// Main flow only: the terminal was found too small for the television, and
// said so; nothing is drawn until it is large enough again.
bool too_small = false;

// From wherever the cursor is to the top of the screen, all of it cleared: a
// resized terminal may have wrapped or moved what stood there.
constexpr char CLEARED_SCREEN[] = "\x1b[H\x1b[J";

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

// Neither an ending nor a stop may start while one of them runs, and a
// continue waits until a stop handler is ready to count it.
void show_signal_set(sigset_t* set) {
    sigemptyset(set);
    add_signals(set, TERMINATION_SIGNALS);
    add_signals(set, STOP_SIGNALS);
    sigaddset(set, SIGCONT);
}

void set_signal_blocked(int signal_number, int how) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal_number);
    sigprocmask(how, &one, nullptr);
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

void resize_handler(int) { resized = 1; }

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
//
// A SIGCONT that comes once the stop was asked for, while this handler runs
// (kill -TSTP, then at once kill -CONT), must not be lost, or the show would
// stay stopped: it is counted from the start of the handler on, and when one
// came, the stop is over before it was taken and is dropped.
void stop_handler(int signal_number) {
    const int saved_errno = errno;
    const sig_atomic_t continues_before = continue_count;
    set_signal_blocked(SIGCONT, SIG_UNBLOCK);
    stop_count = stop_count + 1;
    stopped_since_redraw = 1;
    if (!show_output_held()) {
        if (show_area_on_terminal && show_output_is_terminal()) write_text(BELOW_SHOW_AREA.c_str());
        hold_show_output();
    }
    if (in_show_mode) give_terminal_back();

    // Sent while blocked, the stop waits; a SIGCONT from now on removes it
    // from the pending ones, so it cannot be lost any more. Sending a stop
    // discards a continue not yet taken, so it is sent with tgkill itself,
    // not raise(3), which blocks every signal around it and so would hold
    // back a continue that comes just then until the stop had discarded it.
    signal(signal_number, SIG_DFL);
    syscall(SYS_tgkill, getpid(), gettid(), signal_number);
    if (continue_count != continues_before) {
        signal(signal_number, SIG_IGN);  // drops the pending stop
    } else {
        set_signal_blocked(signal_number, SIG_UNBLOCK);  // stopped here until continued
        set_signal_blocked(signal_number, SIG_BLOCK);
    }
    install_handler(signal_number, stop_handler);
    errno = saved_errno;
}

// A continue after any stop, one from outside (SIGSTOP) too, which the show
// never saw coming: the shell may have taken the terminal back and printed
// below the television, and the show may now be in the background. So it is
// treated like the end of a stop of its own: nothing is drawn until the main
// flow has the terminal in show mode again, which in the background stops
// the show (SIGTTOU) until fg, and then the whole television is drawn again.
void continue_handler(int) {
    const int saved_errno = errno;
    continue_count = continue_count + 1;
    stop_count = stop_count + 1;
    stopped_since_redraw = 1;
    hold_show_output();
    // Whatever mode the terminal is in now is the shell's to keep.
    in_show_mode = 0;
    errno = saved_errno;
}

}  // namespace

void install_signal_handlers(void (*termination)(int signal_number)) {
    for (int sig : TERMINATION_SIGNALS) install_handler(sig, termination != nullptr ? termination : termination_handler);
    for (int sig : STOP_SIGNALS) install_handler(sig, stop_handler);
    install_handler(SIGCONT, continue_handler);
    install_handler(SIGWINCH, resize_handler);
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

namespace {

// The arrow keys as terminals send them, in either cursor-key mode.
constexpr unsigned char ARROW_INTRODUCERS[] = {'[', 'O'};
constexpr unsigned char RIGHT_FINAL = 'C';
constexpr unsigned char LEFT_FINAL = 'D';

// 1: a byte is there; 0: none came in time; -1: none can come, the input
// is at its end or gone.
int byte_waiting(int timeout_ms) {
    struct pollfd keyboard = {STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&keyboard, 1, timeout_ms);
    if (ready != 1) return 0;
    if ((keyboard.revents & POLLIN) != 0) return 1;
    return (keyboard.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? -1 : 0;
}

bool read_byte(unsigned char* byte) { return read(STDIN_FILENO, byte, 1) == 1; }

// The byte after ESC when it is already there; a lone ESC has none.
bool next_byte_at_once(unsigned char* byte) { return byte_waiting(0) == 1 && read_byte(byte); }

// One byte is waiting. An ESC that does not start Left or Right ends the
// show; the rest of its sequence is thrown away with the terminal's input.
show_key read_key(bool* input_over) {
    unsigned char byte = 0;
    if (!read_byte(&byte)) {
        *input_over = true;
        return show_key::none;
    }
    if (byte == KEY_PAUSE) return show_key::pause;
    if (byte != KEY_ESCAPE) return show_key::none;
    unsigned char introducer = 0, final_byte = 0;
    if (next_byte_at_once(&introducer) &&
        (introducer == ARROW_INTRODUCERS[0] || introducer == ARROW_INTRODUCERS[1]) && next_byte_at_once(&final_byte)) {
        if (final_byte == RIGHT_FINAL) return show_key::seek_on;
        if (final_byte == LEFT_FINAL) return show_key::seek_back;
    }
    end_show(0);
}

// From the saved corner: the line below the television, and back from
// there to the corner.
constexpr fixed_text TO_STATUS_LINE = [] {
    fixed_text t;
    t.text("\x1b[u\x1b[").number(TELEVISION_ROWS).text("B\r");
    return t;
}();
// A newline from the television's last row makes the line below if the
// terminal has none (it scrolls), and the corner is saved again where the
// television stands now.
constexpr fixed_text MAKE_STATUS_LINE = [] {
    fixed_text t;
    t.text("\x1b[u\x1b[").number(TELEVISION_ROWS - 1).text("B\r\n\x1b[").number(TELEVISION_ROWS).text("A\x1b[s");
    return t;
}();

}  // namespace

// At most one key, and only when one is there: the same for a terminal, a
// pipe, a file and /dev/null.
show_key poll_keyboard() {
    bool input_over = false;
    if (byte_waiting(0) != 1) return show_key::none;
    return read_key(&input_over);
}

show_key wait_for_key(int timeout_ms) {
    const int waiting = byte_waiting(timeout_ms);
    bool input_over = waiting < 0;
    show_key key = waiting == 1 ? read_key(&input_over) : show_key::none;
    // No key can come any more (a pipe at its end): nothing to wait for,
    // but no busy loop either.
    if (input_over) poll(nullptr, 0, timeout_ms);
    return key;
}

void show_status_line(const char* text) {
    if (!show_area_on_terminal) return;
    std::fputs(MAKE_STATUS_LINE.c_str(), stdout);
    std::fputs(TO_STATUS_LINE.c_str(), stdout);
    std::fputs(text, stdout);
    std::fputs("\x1b[K", stdout);
    std::fflush(stdout);
    status_line_is_shown = 1;
}

void remove_status_line() {
    if (!status_line_is_shown) return;
    std::fputs(TO_STATUS_LINE.c_str(), stdout);
    std::fputs("\x1b[K", stdout);
    std::fflush(stdout);
    status_line_is_shown = 0;
}

bool status_line_shown() { return status_line_is_shown != 0; }

void note_show_area_on_terminal() { show_area_on_terminal = 1; }

namespace {

// After a stop and continue: the terminal back in show mode, with no stop
// left that came while that was being done.
void settle_after_stop() {
    sigset_t stops, previous;
    sigemptyset(&stops);
    add_signals(&stops, STOP_SIGNALS);
    sigaddset(&stops, SIGCONT);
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
        if (settled) return;
    }
}

// Too small: the screen is cleared, the size needed said once, and the
// television's output dropped until the terminal is large enough again.
void wait_for_room(terminal_size size) {
    std::fflush(stdout);
    hold_show_output();
    if (too_small) return;
    too_small = true;
    char text[128];
    describe_size_needed(size, text, sizeof text);
    write_text(CLEARED_SCREEN);
    write_text(text);
    write_text("\n");
}

}  // namespace

bool television_needs_redraw() {
    if (!stopped_since_redraw && !resized) return false;
    const bool after_resize = resized;
    // Cleared before the size is read, so a resize from now on is seen again.
    resized = 0;
    if (stopped_since_redraw) settle_after_stop();
    if (!show_area_on_terminal || !show_output_is_terminal()) return false;
    terminal_size size;
    const bool size_known = get_terminal_size(&size);
    if (size_known && !television_fits(size.columns, size.rows)) {
        wait_for_room(size);
        return false;
    }
    const bool was_too_small = too_small;
    too_small = false;
    release_show_output();
    // Where the old television stood is no longer known: the new one goes
    // to the top of a cleared screen.
    if (after_resize || was_too_small) std::fputs(CLEARED_SCREEN, stdout);
    return true;
}

void draw_song_over_ending() {
    remove_status_line();
    std::fputs("\x1b[u", stdout);
    for (int i = 0; i < TELEVISION_ROWS; ++i) std::fputs("\x1b[K\n", stdout);
    std::fputs("\x1b[u", stdout);
    std::fputs(SONG_OVER_TEXT, stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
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
    if (!show_output_held() && !show_output_unseen()) {
        write_text("\x1b[u");
        for (int i = 0; i < TELEVISION_ROWS; ++i) write_text("\x1b[K\n");
        // The line below, where a status line stands.
        if (status_line_is_shown) write_text("\x1b[K");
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
