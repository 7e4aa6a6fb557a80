/*
 * Runs the show as a child process on a pseudo-terminal of its own and lets a test type to it,
 * signal it and inspect what it leaves behind. The constructor does all the setup and the fork;
 * from then on whatever waits goes through pump(), which moves terminal and pipe output into
 * output_. The parent keeps its own descriptors for the terminal and the input, so modes can still
 * be read after the show has ended. The destructor kills and reaps a show not yet seen to exit.
 */
#include "show_harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

constexpr uid_t NOBODY_ID = 65534;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_cloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's in place, so the pattern must
    // be a writable string.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/beertv-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
    path_ = pattern;
    // Reachable by an unprivileged run of the show.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ShowRun::ShowRun(const ShowOptions& options) {
    struct winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail("openpty");
    set_cloexec(master_);
    set_cloexec(slave_);
    // Without O_NONBLOCK the read loop in pump() would block once the terminal is empty instead of
    // ending with EAGAIN.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    int pipe_read = -1;
    switch (options.input) {
    case ShowInput::terminal: input_fd_ = slave_; break;
    case ShowInput::file: input_fd_ = open(options.input_file.c_str(), O_RDONLY | O_CLOEXEC); break;
    case ShowInput::null_device: input_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC); break;
    case ShowInput::pipe: {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
        pipe_read = ends[0];
        pipe_write_ = ends[1];
        input_fd_ = pipe_read;
        break;
    }
    }
    if (input_fd_ < 0) fail("standard input");

    int output_write = -1;
    if (options.stdout_to_pipe) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
        output_read_ = ends[0];
        output_write = ends[1];
        fcntl(output_read_, F_SETFL, O_NONBLOCK);
    }

    const std::string error_path = scratch_.file("stderr");
    const int error_fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (error_fd < 0) fail("stderr file");

    struct termios attributes;
    tcgetattr(slave_, &attributes);
    // Both sets of flags are taken before the fork, while the show cannot have changed them yet.
    initial_local_flags_ = attributes.c_lflag;
    initial_status_flags_ = fcntl(input_fd_, F_GETFL);

    const std::string program = options.program.empty() ? BEERTV_BINARY : options.program;
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    // putenv keeps the pointer it is given, so the child needs writable strings that live until
    // execv.
    std::vector<std::string> env_copy = options.env;

    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // The child: a fresh session whose controlling terminal is the pty,
        // so Ctrl-C and Ctrl-\ typed there reach the show.
        if (login_tty(dup(slave_)) != 0) _exit(126);
        if (input_fd_ != slave_) dup2(input_fd_, STDIN_FILENO);
        if (output_write >= 0) dup2(output_write, STDOUT_FILENO);
        dup2(error_fd, STDERR_FILENO);
        if (!options.working_dir.empty() && chdir(options.working_dir.c_str()) != 0) _exit(125);
        for (auto& e : env_copy) putenv(e.data());
        // A blocked or ignored signal stays so across execv, so both are reset here.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        if (options.as_nobody && geteuid() == 0) {
            // Groups go first and the user last: after setuid the process may no longer change its
            // groups.
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY_ID) != 0 || setuid(NOBODY_ID) != 0)
                _exit(124);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(error_fd);
    if (output_write >= 0) close(output_write);
}

ShowRun::~ShowRun() {
    if (!exited_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    // The slave may double as the input descriptor, so the input is closed separately and only
    // when it differs.
    for (int fd : {master_, slave_, pipe_write_, output_read_})
        if (fd >= 0) close(fd);
    if (input_fd_ >= 0 && input_fd_ != slave_) close(input_fd_);
}

void ShowRun::type(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno != EAGAIN && errno != EINTR) fail("typing");
        // A full terminal queue gives EAGAIN; pumping meanwhile takes the show's output, so a show
        // blocked on writing can get back to reading.
        if (n > 0) bytes.remove_prefix(size_t(n));
        else pump(10);
    }
}

void ShowRun::feed_pipe(std::string_view bytes) {
    if (write(pipe_write_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) fail("pipe write");
}

void ShowRun::close_pipe() {
    close(pipe_write_);
    pipe_write_ = -1;
}

void ShowRun::close_output_pipe() {
    close(output_read_);
    // With -1 here pump() skips the pipe and the destructor does not close it again.
    output_read_ = -1;
}

void ShowRun::send_signal(int signal_number) { kill(pid_, signal_number); }

void ShowRun::pump(int timeout_ms) {
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {output_read_, POLLIN, 0}};
    // The pipe is the second entry so that a count of 1 leaves it out.
    poll(fds, output_read_ >= 0 ? 2 : 1, timeout_ms);
    char buffer[65536];
    for (int fd : {master_, output_read_}) {
        if (fd < 0) continue;
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, size_t(n));
        }
    }
}

void ShowRun::drain() {
    // The terminal hands written bytes on asynchronously: read until it has
    // been quiet for a while.
    for (;;) {
        const size_t before = output_.size();
        pump(300);
        if (output_.size() == before) return;
    }
}

bool ShowRun::running() {
    if (exited_) return false;
    // waitpid yields the status only once, so exited_ remembers it. A stopped show still counts as
    // running, since WUNTRACED is not passed.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return !exited_;
}

bool ShowRun::wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Output is collected before the condition is tested, and the condition before the
        // deadline, so even a zero timeout tests it once.
        pump(0);
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump(5);
    }
}

bool ShowRun::wait_show_mode(std::chrono::milliseconds timeout) {
    const bool on_terminal = input_fd_ == slave_;
    return wait_until(
        [&] {
            if (!running()) return false;
            if (on_terminal) return (local_flags() & ICANON) == 0;
            // The show's standard input shares its open file description with input_fd_, so
            // O_NONBLOCK set there is visible here.
            return (input_status_flags() & O_NONBLOCK) != 0;
        },
        timeout);
}

bool ShowRun::wait_exit(std::chrono::milliseconds timeout) {
    const bool ended = wait_until([&] { return !running(); }, timeout);
    if (ended) drain();
    return ended;
}

std::string ShowRun::error_text() const { return read_file(scratch_.file("stderr")); }

tcflag_t ShowRun::local_flags() const {
    struct termios attributes;
    if (tcgetattr(slave_, &attributes) != 0) return 0;
    return attributes.c_lflag;
}

int ShowRun::input_status_flags() const { return fcntl(input_fd_, F_GETFL); }

int ShowRun::unread_input() const {
    // Stays 0 where the input does not support FIONREAD, such as the null device.
    int count = 0;
    ioctl(input_fd_, FIONREAD, &count);
    return count;
}

int ShowRun::open_terminal_again(int flags) const {
    // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. The caller
    // owns the descriptor, which has status flags of its own.
    return open(ptsname(master_), flags | O_NOCTTY | O_CLOEXEC);
}

std::string expected_ending(std::string_view text) {
    std::string ending = "\x1b[u";
    // Lines end in \r\n because the terminal's output processing adds the \r; through a pipe the
    // show's line ends are a bare \n.
    for (int i = 0; i < 18; ++i) ending += "\x1b[K\r\n";
    ending += "\x1b[u";
    ending += text;
    ending += "\r\n";
    return ending;
}

std::vector<std::string> fake_device_env(const std::vector<std::string>& settings) {
    // A sanitized show would refuse a library preloaded ahead of its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env{
        std::string("LD_PRELOAD=") + FAKE_DSP_LIBRARY,
        std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
            "verify_asan_link_order=0"};
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool ends_with(std::string_view text, std::string_view tail) {
    // The length test must come first: for a longer tail the subtraction would wrap and substr
    // would throw.
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

size_t count_of(std::string_view text, std::string_view needle) {
    size_t count = 0;
    // Searching on from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}
