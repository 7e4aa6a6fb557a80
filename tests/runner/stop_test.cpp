// Stopped and continued hundreds of times at any moment of a whole run: in a
// paint held up by a slowly read terminal, in a sample write, in the intro's
// bursts, in the ending. The show still plays to its end with status 0, the
// terminal gets its settings back, the television is drawn again after
// stops, and rada.wav is byte for byte that of a run never stopped.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/bytes.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/foreground_job.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

namespace {

constexpr auto WHOLE_RUN = std::chrono::minutes(14);
// The terminal takes this many bytes every 10 ms: 1 MB/s.
constexpr size_t BYTES_PER_TICK = 10000;

// A minimal job-control shell, forked from this process: a session of its
// own on the terminal, the show as its foreground job in a process group of
// its own (so that a stop really stops it), continued at once after every
// stop. Only async-signal-safe calls after fork. Returns the shell's pid and
// puts the show's in *show; when the show has ended, the shell writes the
// terminal's local flags into *report (its session's end hangs the terminal
// up, so they cannot be read afterwards).
pid_t start_under_a_shell(int terminal, const std::string& directory, pid_t* show, int* report_fd) {
    const std::string error_path = directory + "/stderr";
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t shell = fork();
    if (shell == 0) {
        if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
        signal(SIGTTOU, SIG_IGN);  // to hand the terminal to the job
        const pid_t job = fork();
        if (job == 0) exec_show_as_foreground_job(terminal, error_path.c_str(), directory.c_str());
        setpgid(job, job);
        tcsetpgrp(terminal, job);
        if (write(report[1], &job, sizeof job) != sizeof job) _exit(126);
        for (;;) {
            int status = 0;
            if (waitpid(job, &status, WUNTRACED) != job) _exit(126);
            if (WIFSTOPPED(status)) {
                kill(job, SIGCONT);
                continue;
            }
            struct termios settings;
            if (tcgetattr(terminal, &settings) == 0 &&
                write(report[1], &settings.c_lflag, sizeof settings.c_lflag) != sizeof settings.c_lflag)
                _exit(126);
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
    }
    close(report[1]);
    if (shell < 0 || read(report[0], show, sizeof *show) != sizeof *show) *show = -1;
    *report_fd = report[0];
    return shell;
}

TEST(Stops, AtAnyMomentOfAWholeRunChangeNothingButThePicture) {
    temp_directory reference_dir("reference");
    child_process reference(file_mode_child(reference_dir));

    temp_directory dir("stops");
    struct termios attributes;
    int master = -1, slave = -1;
    ASSERT_TRUE(open_plain_terminal(&master, &slave, &attributes));
    fcntl(master, F_SETFL, O_NONBLOCK);
    pid_t show = -1;
    int report = -1;
    const pid_t shell = start_under_a_shell(slave, dir.path(), &show, &report);
    ASSERT_GT(shell, 0);
    ASSERT_GT(show, 0);

    std::atomic<bool> over{false};
    std::string received;
    std::thread reader([&] {
        static char buffer[BYTES_PER_TICK];
        for (auto next = std::chrono::steady_clock::now();; next += std::chrono::milliseconds(10)) {
            std::this_thread::sleep_until(next);
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, size_t(n));
            else if (over) return;
        }
    });

    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> pause_ms(5, 60);
    int stops = 0, status = -1;
    const auto deadline = std::chrono::steady_clock::now() + WHOLE_RUN;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        if (waitpid(shell, &status, WNOHANG) == shell) break;
        if (kill(show, SIGTSTP) == 0) ++stops;
    }
    over = true;
    reader.join();
    close(master);

    ASSERT_TRUE(WIFEXITED(status)) << "the show did not end";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(stops, 100);
    EXPECT_EQ(read_file(dir.file("stderr")), "");
    close(slave);
    tcflag_t local_flags = 0;
    EXPECT_EQ(read(report, &local_flags, sizeof local_flags), ssize_t(sizeof local_flags));
    close(report);
    EXPECT_EQ(local_flags, attributes.c_lflag) << "the terminal's settings were not given back";

    // Every stop after the first typed character leads to one drawing of the
    // television at the next picture; stops close together share one.
    const size_t redraws = count_of(received, "\x1b[18A\x1b[s") - 1;
    std::printf("%d stops, %zu drawings of the television after a stop\n", stops, redraws);
    EXPECT_GE(redraws, 10u);
    EXPECT_LE(redraws, size_t(stops));
    EXPECT_TRUE(received.ends_with("Holy-Shit!!! I can't believe you watched the whole thing!!\n"));

    const child_result r = reference.wait(WHOLE_RUN);
    ASSERT_TRUE(r.exited && r.status == 0) << "the reference run failed";
    const std::string wav = read_file(dir.file("rada.wav"));
    EXPECT_EQ(wav.size(), size_t(file_size(reference_dir.file("rada.wav"))));
    EXPECT_TRUE(wav == read_file(reference_dir.file("rada.wav"))) << "the sound differs from a run never stopped";
}

}  // namespace
