// Starting, watching and ending the programs a test needs: the show itself,
// a sound server, a recorder, a terminal multiplexer, a checksum tool.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct child_setup {
    std::vector<std::string> argv;  // argv[0] is the program's path
    // "NAME=value" entries added to (or replacing in) this process's environment;
    // "NAME" alone removes the variable.
    std::vector<std::string> environment;
    std::string directory;  // empty: this process's working directory
    std::string stdin_path = "/dev/null";
    std::string stdout_path = "/dev/null";
    std::string stderr_path = "/dev/null";
    // Descriptors of this process that take the place of the paths above when
    // not negative: a pipe's end, or an open file description whose status
    // flags the test watches, shared with the child.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    // A terminal that becomes the child's controlling terminal in a session of
    // its own, so that Ctrl-C and Ctrl-\ typed there reach it as signals.
    // Without one the child gets a process group of its own, so that signals a
    // terminal sends the tests do not reach it.
    int controlling_terminal = -1;
    bool as_nobody = false;  // when root: drop to the nobody user before exec
};

struct child_result {
    bool exited = false;     // ended by exit(), not by a signal
    int status = -1;         // exit status when exited
    int signal = 0;          // ending signal otherwise
    bool timed_out = false;  // had to be killed after the deadline
    struct rusage usage {};
};

// A running child; killed and reaped when the handle goes away, so a failing
// test never leaves one behind. The child also gets SIGKILL if this process dies.
class child_process {
  public:
    explicit child_process(const child_setup& setup);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the child once it has ended; its result is then in result().
    bool running();
    void send(int signal_number);
    // Waits at most the timeout; then SIGKILL and timed_out.
    child_result wait(std::chrono::milliseconds timeout);
    const child_result& result() const { return result_; }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    child_result result_;
};

// Runs a program to its end (killed after the timeout) and returns how it ended.
child_result run_to_end(const child_setup& setup, std::chrono::milliseconds timeout);

// One tmux command against a private server's socket, outside any session
// of the test's own; its complaints go to tmux.err in the directory. True
// when it succeeded.
bool run_tmux_command(const std::string& tmux, const std::string& socket, const std::string& directory,
                      const std::vector<std::string>& arguments);

// The full path of a program found on PATH, or "".
std::string find_program(const std::string& name);
