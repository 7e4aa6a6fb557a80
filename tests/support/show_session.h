// Runs the real beertv binary the way a user does: on a pseudo-terminal of
// its own, with standard input from that terminal, a file, a pipe or
// /dev/null, and standard error kept apart in a file.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

enum class show_input { terminal, file, pipe, null_device };

struct show_options {
    std::vector<std::string> args;  // after the program name
    std::string working_dir;        // empty: the test's own
    std::vector<std::string> env;   // "NAME=value", added to the test's environment
    show_input input = show_input::terminal;
    std::string input_file;         // for show_input::file
    // For show_input::pipe: bytes already waiting in the pipe when the show
    // starts, so that its first read finds them.
    std::string pipe_input;
    bool stdout_to_pipe = false;    // standard output into a pipe the test reads
    // With stdout_to_pipe, when 0 or more: the pipe holds one page and is
    // filled before the show starts so that only this many more bytes fit.
    // The filling never shows in output(). Nothing drains the pipe until a
    // wait_* or type call.
    int output_room = -1;
    bool as_nobody = false;         // drop root to the nobody user before exec
    std::string program;            // empty: the beertv binary of this build
    int columns = 100, lines = 40;  // the terminal's size
};

// The show in file mode, writing rada.wav into the directory.
show_options file_mode_in(const std::string& directory);

// A plain run of the show in file mode as a child process, in the directory,
// with standard output and standard error in its files "stdout" and
// "stderr" and standard input from /dev/null: the run others are compared with.
child_setup file_mode_child(const temp_directory& dir, std::vector<std::string> environment = {});

// A 100 x 40 pseudo-terminal in its usual input mode but with output
// processing off, so that what the show writes arrives unchanged at the
// master. Both ends close on exec; false when none can be had.
bool open_plain_terminal(int* master, int* slave, struct termios* settings);

class show_session {
  public:
    explicit show_session(const show_options& options);
    ~show_session();  // kills the show if it still runs
    show_session(const show_session&) = delete;
    show_session& operator=(const show_session&) = delete;

    // Types bytes on the terminal.
    void type(std::string_view bytes);
    // Writes into standard input's pipe (show_input::pipe).
    void feed_pipe(std::string_view bytes);
    void close_pipe();
    // Closes the read end of standard output's pipe (stdout_to_pipe).
    void close_output_pipe();
    void send_signal(int signal_number);
    // Closes the terminal's far end, as when its window is closed: the kernel
    // hangs the terminal up and sends the show SIGHUP.
    void hang_up();

    // Reads the terminal while waiting; false on time-out.
    bool wait_until(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = 60s);
    // Until the show has its signal handlers and, on the terminal, has
    // switched canonical input off.
    bool wait_show_mode(std::chrono::milliseconds timeout = 60s);
    // Until the process has ended; false on time-out.
    bool wait_exit(std::chrono::milliseconds timeout = 120s);
    // The same, but nothing the show writes is read meanwhile, so that a
    // full pipe or terminal stays full.
    bool wait_exit_without_reading(std::chrono::milliseconds timeout = 120s);
    bool running();

    // After wait_exit.
    bool exited_normally() const { return child_->result().exited; }
    int exit_code() const { return child_->result().status; }
    int killed_by() const { return child_->result().signal; }

    // Everything the show wrote on the terminal (or into the stdout pipe).
    const std::string& output() const { return output_; }
    std::string error_text() const;

    // The terminal's local flags and standard input's file status flags now,
    // and as they were before the show started.
    tcflag_t local_flags() const;
    int input_status_flags() const;
    tcflag_t initial_local_flags() const { return initial_local_flags_; }
    int initial_status_flags() const { return initial_status_flags_; }
    // Bytes waiting on standard input that the show has not read yet.
    int unread_input() const;
    // A second way into the terminal, for the test's own writes to it.
    int open_terminal_again(int flags) const;
    // The show sleeps in a write to standard output.
    bool held_in_output_write() const;
    // The signal is in the show's blocked mask now; it has been sent and
    // waits, not yet delivered.
    bool blocks_signal(int signal_number) const;
    bool holds_pending_signal(int signal_number) const;
    // The show has its handler for SIGTERM, as for every termination signal.
    bool catches_termination() const;

  private:
    void pump(int timeout_ms);
    void drain();

    temp_directory scratch_{"show"};
    int master_ = -1;
    int slave_ = -1;
    int input_fd_ = -1;   // the description the show reads as standard input
    int pipe_write_ = -1;
    int output_read_ = -1;
    std::unique_ptr<child_process> child_;
    std::string output_;
    size_t filler_left_ = 0;  // filling bytes still to be dropped from the pipe
    tcflag_t initial_local_flags_ = 0;
    int initial_status_flags_ = 0;
};

// What end_show leaves at the end of the terminal stream: back to the saved
// corner, 18 lines erased, back again, the text. The terminal turns each
// newline into CR LF.
std::string expected_ending(std::string_view text);
inline constexpr std::string_view INTERRUPTED_ENDING = ":C";
inline constexpr std::string_view SONG_OVER_ENDING =
    "Holy-Shit!!! I can't believe you watched the whole thing!!";
