/*
 * Prepares a child's arguments and environment, forks, and in the child arranges session, streams,
 * directory, signals and user before execve. The parent then learns of the end through running(),
 * which polls with wait4 and stores the result once; wait() repeats that poll until a deadline,
 * and the destructor kills and reaps a child not yet reaped. The helpers for whole runs, tmux
 * commands and program lookup build on this.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "support/wait_until.h"

extern char** environ;

namespace {

constexpr uid_t NOBODY_ID = 65534;

// Applies the changes in order, each first erasing entries of its name, so a later change wins
// over an earlier one. The comparison includes the equals sign: removing TMUX leaves TMUX_PANE
// alone.
std::vector<std::string> merged_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
    for (const std::string& change : changes) {
        const size_t equals = change.find('=');
        const std::string name = change.substr(0, equals);
        std::erase_if(result, [&](const std::string& e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (equals != std::string::npos) result.push_back(change);
    }
    return result;
}

// In the child: the stream from the descriptor when there is one, else from the path.
void redirect(int fd, const std::string& path, int target, int flags) {
    if (fd >= 0) {
        if (fd != target) dup2(fd, target);
        return;
    }
    fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        // Standard error is redirected last, so a failure to open the input or output path is
        // still reported on the stream inherited from the tests.
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        _exit(127);
    }
    dup2(fd, target);
    if (fd != target) close(fd);
}

}  // namespace

child_process::child_process(const child_setup& setup) {
    // Everything the child needs is built before fork, so the child only
    // makes system calls.
    std::vector<std::string> environment = merged_environment(setup.environment);
    std::vector<char*> envp, argv;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = setup.argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();

    // Empties the stdio buffers so that the child does not start with a copy of text still waiting
    // to be written.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal only covers a parent that dies after prctl. One that died between fork
        // and prctl is noticed here, because the child then has a different parent.
        if (getppid() != parent) _exit(127);
        if (setup.controlling_terminal >= 0) {
            if (setsid() < 0 || ioctl(setup.controlling_terminal, TIOCSCTTY, 0) != 0) _exit(127);
        } else {
            setpgid(0, 0);
        }
        redirect(setup.stdin_fd, setup.stdin_path, STDIN_FILENO, O_RDONLY);
        redirect(setup.stdout_fd, setup.stdout_path, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(setup.stderr_fd, setup.stderr_path, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        if (!setup.directory.empty() && chdir(setup.directory.c_str()) != 0) _exit(127);
        // Ignored signals would stay ignored across exec: the child starts
        // with every signal at its default and none blocked.
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Groups go before the user ID: after setuid the process would no longer have the right to
        // change them. The streams and the directory were opened earlier, still with the original
        // rights.
        if (setup.as_nobody && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY_ID) != 0 || setuid(NOBODY_ID) != 0) _exit(127);
        }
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
    // Once reaped, the process ID may be given to another process, so send() and the destructor
    // check this flag before they signal it.
    reaped_ = true;
    result_.exited = WIFEXITED(status);
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result_.usage = usage;
    return false;
}

void child_process::send(int signal_number) {
    if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

child_result child_process::wait(std::chrono::milliseconds timeout) {
    // A child that outlives the timeout is killed and still reaped through running(), so its
    // result holds SIGKILL as well as timed_out.
    if (!wait_until([&] { return !running(); }, timeout)) {
        kill(pid_, SIGKILL);
        while (running()) std::this_thread::sleep_for(10ms);
        result_.timed_out = true;
    }
    return result_;
}

child_result run_to_end(const child_setup& setup, std::chrono::milliseconds timeout) {
    child_process child(setup);
    return child.wait(timeout);
}

bool run_tmux_command(const std::string& tmux, const std::string& socket, const std::string& directory,
                      const std::vector<std::string>& arguments) {
    child_setup setup;
    setup.argv = {tmux, "-S", socket};
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    // A name without a value drops the variable, so tmux does not take itself to be inside a
    // session the tests were started from.
    setup.environment = {"TMUX"};
    setup.stderr_path = directory + "/tmux.err";
    const child_result r = run_to_end(setup, std::chrono::seconds(20));
    return r.exited && r.status == 0;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    std::stringstream split(directories);
    std::string directory;
    while (std::getline(split, directory, ':')) {
        // An empty PATH entry, as between the colons of "/bin::/usr/bin", stands for the current
        // directory.
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}
