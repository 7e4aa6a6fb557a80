// Starting, watching and ending the programs an end-to-end run needs: the
// show itself, a private sound server, a recorder, a terminal multiplexer.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct child_spec {
    std::vector<std::string> argv;
    // "NAME=value" entries added to (or replacing in) this process's environment;
    // "NAME" alone removes the variable.
    std::vector<std::string> environment;
    std::string directory;      // empty: this process's working directory
    std::string stdin_path = "/dev/null";
    std::string stdout_path = "/dev/null";
    std::string stderr_path = "/dev/null";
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
    explicit child_process(const child_spec& spec);
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void send(int signal_number);
    // Waits at most timeout_seconds; then SIGKILL and timed_out.
    child_result wait(double timeout_seconds);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    child_result result_;
};

// Runs a program to its end (at most timeout_seconds) and returns how it ended.
child_result run_to_end(const child_spec& spec, double timeout_seconds);

double monotonic_seconds();
void sleep_seconds(double seconds);

// A fresh directory under the system's temporary directory, removed with its
// contents when the handle goes away.
class temp_directory {
  public:
    explicit temp_directory(const char* label);
    ~temp_directory();
    temp_directory(const temp_directory&) = delete;
    temp_directory& operator=(const temp_directory&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
long long file_size(const std::string& path);  // -1 when missing
// The first existing path among the candidates, or "".
std::string first_existing(const std::vector<std::string>& candidates);
// The full path of a program found on PATH, or "".
std::string find_program(const std::string& name);
