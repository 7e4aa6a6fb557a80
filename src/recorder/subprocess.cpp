/*
 * Starts a helper program with fork and execv, catches its two output streams in memory files, and
 * turns its end into success or a readable reason. spawn_program fills a spawned_program, which
 * wait_program must later receive to reap the process and close the descriptors; the run functions
 * pair the two. The helper's number sits in one global for stop_helper_program, which is why a
 * second helper must not start before the first is reaped.
 */
#include "recorder/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Zero means no helper is running; spawn_program sets it while signals are blocked.
volatile sig_atomic_t helper_pid = 0;
// More than any message or probe listing of ours (a whole song's sound
// packets take under 1 MB); the rest is dropped.
constexpr size_t MAX_CAPTURED_BYTES = 16 << 20;

// Reads with pread at its own offset, because the helper's descriptor shares this file's position:
// a plain read would move the place where the helper writes next.
std::string read_captured(int fd) {
    std::string text;
    char chunk[4096];
    for (off_t offset = 0; text.size() < MAX_CAPTURED_BYTES;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, size_t(n));
        offset += n;
    }
    return text;
}

// Setting -1 makes a second call harmless, and lets callers pass a descriptor that was never
// opened.
void close_descriptor(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string dirs = path;
    size_t start = 0;
    // The <= lets an empty last entry count as the current directory: "/bin:" has size 5, so after
    // "/bin" the search goes on at start 5 and tries ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat status;
        // Directories can pass the X_OK test too, hence the check for a regular file.
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string media_file_argument(const std::string& path) { return "file:" + path; }

// On success the caller owns the descriptors in program and must pass it to wait_program; on
// failure they are closed again here.
bool spawn_program(const std::vector<std::string>& argv, bool pipe_input, spawned_program& program,
                   std::string& error) {
    // Everything opened here is close-on-exec: the helper gets only what is
    // moved onto its standard descriptors.
    int ends[2] = {-1, -1};
    if (pipe_input && pipe2(ends, O_CLOEXEC) != 0) return error = std::string("pipe: ") + std::strerror(errno), false;
    const int input = pipe_input ? ends[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Memory files rather than pipes: nobody has to read while the helper runs, and it cannot
    // block on a full pipe.
    program.output = memfd_create("helper-output", MFD_CLOEXEC);
    program.messages = memfd_create("helper-messages", MFD_CLOEXEC);
    if (input < 0 || program.output < 0 || program.messages < 0) {
        // The message is built before the closes below, which could change errno.
        error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
        if (input >= 0) close(input);
        close_descriptor(ends[1]);
        close_descriptor(program.output);
        close_descriptor(program.messages);
        return false;
    }
    // These pointers lead into argv's strings, which stay in place until execv has used them.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // A stop must find the helper's number in place as soon as it exists.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    const pid_t recorder = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Dies with the recorder, even one that died before this line.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the recorder died before the prctl call, no death signal will come, but the parent
        // has changed.
        if (getppid() != recorder) _exit(127);
        // Ignored signals stay ignored through execv, such as the SIGPIPE that make_video ignores.
        // Resetting before unblocking also keeps a pending signal from running the recorder's
        // handler in the child.
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (dup2(input, STDIN_FILENO) < 0 || dup2(program.output, STDOUT_FILENO) < 0 ||
            dup2(program.messages, STDERR_FILENO) < 0)
            _exit(127);
        // Nor what this process inherited from whoever started it.
        close_range(3, ~0u, 0);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid > 0) helper_pid = pid;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // Once the helper holds the only read end, its exit makes writes to the pipe fail instead of
    // filling it until they block.
    close(input);
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        close_descriptor(ends[1]);
        close_descriptor(program.output);
        close_descriptor(program.messages);
        return false;
    }
    program.pid = pid;
    program.input = ends[1];
    return true;
}

bool wait_program(spawned_program& program, std::string& error, std::string* output, std::string* messages) {
    // Comes before the wait: a helper that reads to the end of its input would otherwise never
    // finish.
    close_descriptor(program.input);
    int status = 0;
    while (waitpid(program.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waitpid: ") + std::strerror(errno);
            return false;
        }
    }
    helper_pid = 0;
    if (output != nullptr) *output = read_captured(program.output);
    close_descriptor(program.output);
    std::string said = read_captured(program.messages);
    close_descriptor(program.messages);
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    if (messages != nullptr) *messages = said;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // The child uses 127 when it cannot reach the program. With messages present the program
    // itself ran, so its status is reported as it is.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && said.empty())
        error = "could not be run";
    else if (WIFEXITED(status))
        error = "exited with status " + std::to_string(WEXITSTATUS(status));
    else
        error = std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + ")";
    if (!said.empty()) error += ":\n" + said;
    return false;
}

bool run_program(const std::vector<std::string>& argv, std::string& error, std::string* output,
                 std::string* messages) {
    spawned_program program;
    if (!spawn_program(argv, false, program, error)) return false;
    return wait_program(program, error, output, messages);
}

bool run_program_watching(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& watch,
                          std::string& error) {
    spawned_program program;
    if (!spawn_program(argv, false, program, error)) return false;
    constexpr timespec WATCH_INTERVAL{0, 100'000'000};
    for (;;) {
        // Looked at without reaping it: wait_program does that.
        siginfo_t state{};
        // WNOWAIT leaves the ended helper to be reaped later. While it still runs, si_pid keeps
        // the zero it was initialised with.
        if (waitid(P_PID, id_t(program.pid), &state, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) break;
        if (state.si_pid == program.pid) break;
        // Each call passes the output from its beginning, not just what is new.
        watch(read_captured(program.output));
        nanosleep(&WATCH_INTERVAL, nullptr);
    }
    return wait_program(program, error);
}

void stop_helper_program() {
    const pid_t pid = helper_pid;
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    helper_pid = 0;
}
