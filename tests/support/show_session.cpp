/*
 * Runs the show on a pseudo-terminal and lets a test type, send signals and inspect its state. The
 * constructor opens the terminal and streams, notes the initial settings and starts the child;
 * from then on pump() gathers everything from the terminal and the optional output pipe into one
 * string. The waiting methods pump between checks, except the one meant to leave output unread.
 * Process state comes from /proc, and terminal settings from the slave end that this process keeps
 * open.
 */
#include "support/show_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support/files.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_cloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Both ends close on exec: the show gets its end as a standard stream only.
void open_pipe(int* read_end, int* write_end) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
    *read_end = ends[0];
    *write_end = ends[1];
}

// Whether the signal is in one of the process's masks (SigCgt: has a handler,
// SigBlk: blocked, ShdPnd and SigPnd: pending for the process or the thread).
bool in_signal_mask(pid_t pid, const char* mask_name, int signal_number) {
    // The status file gives each mask in hex, with signal n at bit n - 1: SIGTERM, 15, is bit 14,
    // or 0x4000. An unreadable file has no label to find and counts as false.
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const std::string label = std::string(mask_name) + ":";
    const size_t at = status.find(label);
    if (at == std::string::npos) return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + label.size(), nullptr, 16);
    return (mask >> (signal_number - 1)) & 1;
}

bool catches_signal(pid_t pid, int signal_number) { return in_signal_mask(pid, "SigCgt", signal_number); }

// One page, filled until only room bytes fit.
void fill_pipe(int read_end, int write_end, int room, size_t* filled) {
    // The kernel may round the size up, so the filler is computed from the capacity it returns:
    // 4096 with room for 100 takes 3996 bytes of filler. The filler's length goes back to the
    // caller so that pump() can leave it out of the output.
    const int capacity = fcntl(write_end, F_SETPIPE_SZ, 4096);
    if (capacity < 0) fail("pipe size");
    const std::string filler(size_t(capacity - room), '.');
    if (write(write_end, filler.data(), filler.size()) != ssize_t(filler.size())) fail("pipe filling");
    int queued = 0;
    ioctl(read_end, FIONREAD, &queued);
    if (queued != capacity - room) fail("pipe filling");
    *filled = filler.size();
}

}  // namespace

show_options file_mode_in(const std::string& directory) {
    show_options options;
    options.args = {"-d"};
    options.working_dir = directory;
    return options;
}

child_setup file_mode_child(const temp_directory& dir, std::vector<std::string> environment) {
    child_setup setup;
    setup.argv = {BEERTV_BINARY, "-d"};
    setup.directory = dir.path();
    setup.stdout_path = dir.file("stdout");
    setup.stderr_path = dir.file("stderr");
    setup.environment = std::move(environment);
    return setup;
}

bool open_plain_terminal(int* master, int* slave, struct termios* settings) {
    // Raw mode also turns off output processing, so a newline arrives without a carriage return in
    // front. Line editing, echo and signal keys are switched on again afterwards.
    cfmakeraw(settings);
    settings->c_lflag |= ICANON | ECHO | ISIG;
    struct winsize size = {};
    size.ws_col = 100;
    size.ws_row = 40;
    if (openpty(master, slave, nullptr, settings, &size) != 0) return false;
    set_cloexec(*master);
    set_cloexec(*slave);
    return true;
}

show_session::show_session(const show_options& options) {
    struct winsize size{};
    size.ws_row = (unsigned short)options.lines;
    size.ws_col = (unsigned short)options.columns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) fail("openpty");
    set_cloexec(master_);
    set_cloexec(slave_);
    // pump() reads until nothing is left; on a blocking master its last read would hang.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

    // Standard input is opened here, not in the child, so that the test sees
    // the very open file description whose flags the show changes.
    switch (options.input) {
    case show_input::terminal: input_fd_ = slave_; break;
    case show_input::file: input_fd_ = open(options.input_file.c_str(), O_RDONLY | O_CLOEXEC); break;
    case show_input::null_device: input_fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC); break;
    case show_input::pipe:
        open_pipe(&input_fd_, &pipe_write_);
        // Happens before the show exists to read anything, so the input has to fit into the pipe's
        // capacity.
        feed_pipe(options.pipe_input);
        break;
    }
    if (input_fd_ < 0) fail("standard input");

    int output_write = -1;
    if (options.stdout_to_pipe) {
        open_pipe(&output_read_, &output_write);
        fcntl(output_read_, F_SETFL, O_NONBLOCK);
        if (options.output_room >= 0) fill_pipe(output_read_, output_write, options.output_room, &filler_left_);
    }

    const std::string error_path = scratch_.file("stderr");
    const int error_fd = open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (error_fd < 0) fail("stderr file");

    struct termios attributes;
    // Taken before the child starts, while the settings are still untouched, for tests to compare
    // with those found after the run.
    tcgetattr(slave_, &attributes);
    initial_local_flags_ = attributes.c_lflag;
    initial_status_flags_ = fcntl(input_fd_, F_GETFL);

    child_setup setup;
    setup.argv = {options.program.empty() ? BEERTV_BINARY : options.program};
    setup.argv.insert(setup.argv.end(), options.args.begin(), options.args.end());
    setup.environment = options.env;
    setup.directory = options.working_dir;
    setup.controlling_terminal = slave_;
    setup.stdin_fd = input_fd_;
    setup.stdout_fd = output_write >= 0 ? output_write : slave_;
    setup.stderr_fd = error_fd;
    setup.as_nobody = options.as_nobody;
    child_ = std::make_unique<child_process>(setup);
    close(error_fd);
    // With the parent's copy of the write end closed, the read end reaches end of file once the
    // show's own copies are gone.
    if (output_write >= 0) close(output_write);
}

show_session::~show_session() {
    // The child is killed and reaped before the descriptors close; otherwise closing the master
    // would hang up the terminal under a show still running.
    child_.reset();
    for (int fd : {master_, slave_, pipe_write_, output_read_})
        if (fd >= 0) close(fd);
    // For terminal input this is the same descriptor as the slave, which the loop has already
    // closed.
    if (input_fd_ >= 0 && input_fd_ != slave_) close(input_fd_);
}

void show_session::type(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        // A full terminal queue gives EAGAIN and is no failure: the loop pumps output for up to 10
        // ms, so that the show can get on with reading, and tries the rest again.
        if (n < 0 && errno != EAGAIN && errno != EINTR) fail("typing");
        if (n > 0) bytes.remove_prefix(size_t(n));
        else pump(10);
    }
    // The terminal takes typed bytes in later, on a kernel worker; a poll of
    // its other end makes it take them in now, under the settings the show
    // has made, so that a signal sent next cannot overtake them.
    struct pollfd taken = {slave_, POLLIN, 0};
    poll(&taken, 1, 0);
}

void show_session::feed_pipe(std::string_view bytes) {
    if (bytes.empty()) return;
    if (write(pipe_write_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) fail("pipe write");
}

void show_session::close_pipe() {
    // The show inherited no copy of this end, thanks to close-on-exec, so closing it gives the
    // show end of input after the bytes already queued.
    close(pipe_write_);
    pipe_write_ = -1;
}

void show_session::close_output_pipe() {
    // The show's next write to the pipe then finds no reader. The -1 makes pump() and the
    // destructor pass over the descriptor.
    close(output_read_);
    output_read_ = -1;
}

void show_session::send_signal(int signal_number) { child_->send(signal_number); }

void show_session::hang_up() {
    // Closing the master hangs up the terminal, and the show, as leader of its session, gets
    // SIGHUP.
    close(master_);
    master_ = -1;
}

void show_session::pump(int timeout_ms) {
    struct pollfd fds[2] = {{master_, POLLIN, 0}, {output_read_, POLLIN, 0}};
    // Waits until one source has something or the time is up; poll skips a negative descriptor, so
    // this also works after hang_up().
    poll(fds, output_read_ >= 0 ? 2 : 1, timeout_ms);
    char buffer[65536];
    for (int fd : {master_, output_read_}) {
        if (fd < 0) continue;
        for (;;) {
            ssize_t n = read(fd, buffer, sizeof buffer);
            // Ends on an empty queue, on end of file and on the error a master gives once no slave
            // is open.
            if (n <= 0) break;
            size_t skip = 0;
            if (fd == output_read_) {
                // Filler may be spread over several reads. With 3996 bytes of it left, a read of
                // 4000 skips 3996 and keeps 4.
                skip = std::min(filler_left_, size_t(n));
                filler_left_ -= skip;
            }
            output_.append(buffer + skip, size_t(n) - skip);
        }
    }
}

void show_session::drain() {
    // The terminal hands written bytes on asynchronously: read until it has
    // been quiet for a while.
    for (;;) {
        const size_t before = output_.size();
        pump(300);
        if (output_.size() == before) return;
    }
}

bool show_session::running() { return child_->running(); }

bool show_session::held_in_output_write() const {
    // The system call a sleeping process is in, its number first, then its
    // arguments in hex: for write(2) the first is the descriptor.
    const std::string call = read_file("/proc/" + std::to_string(child_->pid()) + "/syscall");
    // The space after 0x1 keeps descriptors such as 0x10 from matching. A process that is not
    // asleep in a call shows no number here, so the answer is false.
    return call.starts_with(std::to_string(SYS_write) + " 0x1 ");
}

bool show_session::holds_pending_signal(int signal_number) const {
    return in_signal_mask(child_->pid(), "ShdPnd", signal_number) ||
           in_signal_mask(child_->pid(), "SigPnd", signal_number);
}

bool show_session::catches_termination() const { return catches_signal(child_->pid(), SIGTERM); }

bool show_session::blocks_signal(int signal_number) const {
    return in_signal_mask(child_->pid(), "SigBlk", signal_number);
}

bool show_session::wait_until(const std::function<bool()>& condition,
                              std::chrono::milliseconds timeout) {
    // Reads the show's output between checks instead of sleeping, so the
    // condition sees the latest output and the show is not held up by a
    // terminal nobody reads.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Output is read before the condition, and the condition is tested before the deadline, so
        // even a zero timeout gets one check against fresh output.
        pump(0);
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump(5);
    }
}

bool show_session::wait_show_mode(std::chrono::milliseconds timeout) {
    const bool on_terminal = input_fd_ == slave_;
    return wait_until(
        [&] {
            // On a terminal, the cleared ICANON flag shows that the show has changed the settings;
            // with other input there is no such sign, so its SIGTERM handler is awaited instead. A
            // show that has ended never satisfies this, and the wait runs to its timeout.
            if (!running()) return false;
            if (on_terminal) return (local_flags() & ICANON) == 0;
            return catches_signal(child_->pid(), SIGTERM);
        },
        timeout);
}

bool show_session::wait_exit(std::chrono::milliseconds timeout) {
    const bool ended = wait_until([&] { return !running(); }, timeout);
    // The last bytes may still be on their way through the terminal when the process is already
    // gone.
    if (ended) drain();
    return ended;
}

bool show_session::wait_exit_without_reading(std::chrono::milliseconds timeout) {
    // Calls the free function, not the member of the same name, because the member would pump and
    // so empty the output that is meant to stay unread.
    return ::wait_until([&] { return !running(); }, timeout);
}

std::string show_session::error_text() const { return read_file(scratch_.file("stderr")); }

tcflag_t show_session::local_flags() const {
    struct termios attributes;
    if (tcgetattr(slave_, &attributes) != 0) return 0;
    return attributes.c_lflag;
}

// Status flags belong to the open file description shared with the show, so a change such as
// O_NONBLOCK made there is visible through this descriptor.
int show_session::input_status_flags() const { return fcntl(input_fd_, F_GETFL); }

int show_session::unread_input() const {
    int count = 0;
    ioctl(input_fd_, FIONREAD, &count);
    return count;
}

int show_session::open_terminal_again(int flags) const {
    // Opening by name creates a separate open file description with status flags of its own, and
    // O_NOCTTY keeps it from becoming the tests' controlling terminal. The caller closes the
    // descriptor.
    return open(ptsname(master_), flags | O_NOCTTY | O_CLOEXEC);
}

std::string expected_ending(std::string_view text) {
    // Returns to the saved cursor position, erases 18 lines downwards, returns again and prints
    // the text. Line ends are "\r\n" because the session's terminal, opened with default settings,
    // puts a carriage return before each newline.
    std::string ending = "\x1b[u";
    for (int i = 0; i < 18; ++i) ending += "\x1b[K\r\n";
    ending += "\x1b[u";
    ending += text;
    ending += "\r\n";
    return ending;
}
