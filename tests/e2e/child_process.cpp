/*
 * Forks and execs programs with a chosen environment, directory and standard streams, then polls
 * them until they end. The constructor starts the child, running() reaps it without blocking and
 * stores how it ended, and wait() repeats running() until the deadline. Signals go out only while
 * pid_ is positive and reaped_ is false, because a reaped process id may be given to another
 * process. The remaining functions help with time, temporary directories, files and finding
 * programs.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
    for (const std::string& change : changes) {
        const size_t equals = change.find('=');
        // Without an equals sign, find gives npos and substr takes the whole text as the name, so
        // the entry is erased below and not added again.
        const std::string name = change.substr(0, equals);
        // Comparing up to and including the equals sign keeps longer names apart: a change to PATH
        // leaves PATH_X=1 alone. Erasing from result also lets a later change replace an earlier
        // one of the same name.
        std::erase_if(result, [&](const std::string& e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (equals != std::string::npos) result.push_back(change);
    }
    return result;
}

void redirect(const std::string& path, int target, int flags) {
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        _exit(127);
    }
    dup2(fd, target);
    // If the target descriptor was closed beforehand, open can return that very number, and
    // closing it would undo the redirection.
    if (fd != target) close(fd);
}

}  // namespace

child_process::child_process(const child_spec& spec) {
    // Everything the child needs is built before fork, so the child only
    // makes system calls.
    std::vector<std::string> environment = merged_environment(spec.environment);
    // These hold pointers into the strings of environment and arguments, which must stay unchanged
    // until execve.
    std::vector<char*> envp, argv;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = spec.argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    // Empties the stdio buffers first, so the child does not inherit a copy of pending output.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);  // its own group: a terminal's signals meant for the tests do not reach it
        // A blocked signal mask survives both fork and exec, so it is cleared for the new program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!spec.directory.empty() && chdir(spec.directory.c_str()) != 0) _exit(127);
        redirect(spec.stdin_path, STDIN_FILENO, O_RDONLY);
        redirect(spec.stdout_path, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        // Standard error is moved last: a failure to open the other two is still reported on the
        // inherited stream, while an execve failure lands in stderr_path.
        redirect(spec.stderr_path, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        // Makes no PATH search, so argv[0] has to be a path, such as one from find_program.
        execve(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
}

child_process::~child_process() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool child_process::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    struct rusage usage {};
    const pid_t r = wait4(pid_, &status, WNOHANG, &usage);
    if (r == 0) return true;
    reaped_ = true;
    result_.exited = WIFEXITED(status);
    // An exit with 3 gives exited true, status 3, signal 0; a death by SIGKILL gives exited false,
    // status -1, signal 9.
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result_.usage = usage;
    return false;
}

void child_process::send(int signal_number) {
    if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

child_result child_process::wait(double timeout_seconds) {
    const double deadline = monotonic_seconds() + timeout_seconds;
    while (running()) {
        if (monotonic_seconds() > deadline) {
            // The child must still be reaped after the kill, which also fills in result_ before
            // timed_out is set.
            kill(pid_, SIGKILL);
            while (running()) sleep_seconds(0.01);
            result_.timed_out = true;
            break;
        }
        sleep_seconds(0.01);
    }
    return result_;
}

child_result run_to_end(const child_spec& spec, double timeout_seconds) {
    child_process child(spec);
    return child.wait(timeout_seconds);
}

double monotonic_seconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void sleep_seconds(double seconds) {
    struct timespec pause;
    pause.tv_sec = time_t(seconds);
    pause.tv_nsec = long((seconds - double(pause.tv_sec)) * 1e9);
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into pause, so
    // the loop sleeps only for the rest.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

temp_directory::temp_directory(const char* label) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/beertv-" + label + "-XXXXXX";
    // mkdtemp replaces the X characters in place. On failure path_ stays empty, and the destructor
    // then removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

temp_directory::~temp_directory() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

long long file_size(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return -1;
    return (long long)status.st_size;
}

std::string first_existing(const std::vector<std::string>& candidates) {
    for (const std::string& c : candidates)
        if (access(c.c_str(), F_OK) == 0) return c;
    return "";
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    std::stringstream split(directories);
    std::string directory;
    while (std::getline(split, directory, ':')) {
        // An empty PATH entry, as in "/bin::/usr/bin", stands for the current directory.
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}
