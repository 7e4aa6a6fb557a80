// Standard output reaches its reader complete and in order however it is
// written: into a terminal that reads slowly, and through writes that now and
// then fail (refused for want of room, interrupted by a signal, or cut
// short). Each is a whole run in file mode, compared byte for byte with a run
// whose standard output is a plain file.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

namespace {

constexpr auto WHOLE_RUN = std::chrono::minutes(14);
// The terminal takes this many bytes every 10 ms: 500 KB/s.
constexpr size_t BYTES_PER_TICK = 5000;

// The show on a pseudo-terminal of its own (its keyboard too), whose far end
// is read at a fixed rate. Output processing is off, so the bytes arrive as
// the show wrote them.
class slow_terminal {
  public:
    explicit slow_terminal(const temp_directory& dir) {
        struct termios settings;
        int slave = -1;
        if (!open_plain_terminal(&master_, &slave, &settings)) return;
        child_setup setup = file_mode_child(dir);
        setup.stdin_fd = setup.stdout_fd = setup.controlling_terminal = slave;
        child_ = std::make_unique<child_process>(setup);
        // Only the show holds the terminal now: its end shows as EIO here.
        close(slave);
        reader_ = std::thread([this] { read_slowly(); });
    }
    ~slow_terminal() {
        if (reader_.joinable()) reader_.join();
        if (master_ >= 0) close(master_);
    }
    bool started() const { return child_ != nullptr; }
    child_result wait() {
        const child_result r = child_->wait(WHOLE_RUN);
        reader_.join();
        return r;
    }
    const std::string& received() const { return received_; }

  private:
    void read_slowly() {
        static char buffer[BYTES_PER_TICK];
        for (auto next = std::chrono::steady_clock::now();; next += std::chrono::milliseconds(10)) {
            std::this_thread::sleep_until(next);
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return;
            received_.append(buffer, size_t(n));
        }
    }

    int master_ = -1;
    std::unique_ptr<child_process> child_;
    std::thread reader_;
    std::string received_;
};

struct fault_case {
    const char* kind;
    int every;  // every nth write to standard output
};

std::vector<unsigned long long> fault_offsets(const std::string& log) {
    std::vector<unsigned long long> offsets;
    std::istringstream lines(log);
    for (unsigned long long offset; lines >> offset;) offsets.push_back(offset);
    return offsets;
}

TEST(StandardOutput, EveryByteArrivesThroughASlowTerminalAndFailingWrites) {
    temp_directory reference_dir("reference");
    child_process reference(file_mode_child(reference_dir));

    temp_directory terminal_dir("slow-terminal");
    slow_terminal terminal(terminal_dir);
    ASSERT_TRUE(terminal.started());

    const fault_case faults[] = {{"eagain", 7}, {"eintr", 5}, {"short", 3}};
    std::vector<std::unique_ptr<temp_directory>> fault_dirs;
    std::vector<std::unique_ptr<child_process>> faulty;
    for (const auto& f : faults) {
        fault_dirs.push_back(std::make_unique<temp_directory>(f.kind));
        const temp_directory& dir = *fault_dirs.back();
        faulty.push_back(std::make_unique<child_process>(
            file_mode_child(dir, {"LD_PRELOAD=" STDOUT_FAULTS_LIBRARY, std::string("STDOUT_FAULT=") + f.kind,
                          "STDOUT_FAULT_EVERY=" + std::to_string(f.every),
                          "STDOUT_FAULT_LOG=" + dir.file("faults")})));
    }

    const child_result r = reference.wait(WHOLE_RUN);
    ASSERT_TRUE(r.exited && r.status == 0) << "the reference run failed";
    const std::string expected = read_file(reference_dir.file("stdout"));
    ASSERT_TRUE(expected.ends_with("Holy-Shit!!! I can't believe you watched the whole thing!!\n"));
    // Where the intro ends (the knob's last turn) and where the ending begins.
    const std::string last_knob = "\x1b[u\x1b[58C\x1b[8B-";
    const size_t intro_end = expected.find(last_knob) + last_knob.size();
    const size_t ending_start = expected.rfind("\x1b[u\x1b[K\n");
    ASSERT_LT(intro_end, ending_start);

    const child_result t = terminal.wait();
    EXPECT_TRUE(t.exited && t.status == 0) << "slow terminal: status " << t.status << ", signal " << t.signal;
    EXPECT_EQ(terminal.received().size(), expected.size()) << "slow terminal";
    EXPECT_TRUE(terminal.received() == expected) << "slow terminal: the stream differs";

    for (size_t i = 0; i < std::size(faults); ++i) {
        const char* kind = faults[i].kind;
        const child_result f = faulty[i]->wait(WHOLE_RUN);
        EXPECT_TRUE(f.exited && f.status == 0) << kind << ": status " << f.status << ", signal " << f.signal;
        const std::string out = read_file(fault_dirs[i]->file("stdout"));
        EXPECT_EQ(out.size(), expected.size()) << kind;
        EXPECT_TRUE(out == expected) << kind << ": the stream differs";
        // The faults hit the intro, the song and the ending alike.
        int in_intro = 0, in_song = 0, in_ending = 0;
        for (unsigned long long offset : fault_offsets(read_file(fault_dirs[i]->file("faults")))) {
            if (offset < intro_end) ++in_intro;
            else if (offset < ending_start) ++in_song;
            else ++in_ending;
        }
        EXPECT_GT(in_intro, 10) << kind;
        EXPECT_GT(in_song, 1000) << kind;
        EXPECT_GT(in_ending, 1) << kind;
    }
}

}  // namespace
