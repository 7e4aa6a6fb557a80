// kill -TSTP and at once kill -CONT: the continue may come while the show
// is still giving the terminal back for the stop, and must not be lost, or
// the show stays stopped for good. The show runs as the foreground job of a
// session whose leader never takes the terminal back (a shell that misses
// the stop), so whenever the stop is taken, the continue must end it.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/foreground_job.h"
#include "support/show_session.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

// Forked from this process; only async-signal-safe calls after fork. The
// leader reports the show's pid and ends with the show's status.
pid_t start_as_foreground_job(int terminal, const std::string& directory, pid_t* show) {
    const std::string error_path = directory + "/stderr";
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t leader = fork();
    if (leader == 0) {
        if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(126);
        signal(SIGTTOU, SIG_IGN);  // to hand the terminal to the job
        const pid_t job = fork();
        if (job == 0) exec_show_as_foreground_job(terminal, error_path.c_str(), directory.c_str());
        setpgid(job, job);
        tcsetpgrp(terminal, job);
        if (write(report[1], &job, sizeof job) != sizeof job) _exit(126);
        int status = 0;
        if (waitpid(job, &status, 0) != job) _exit(126);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(report[1]);
    if (leader < 0 || read(report[0], show, sizeof *show) != sizeof *show) *show = -1;
    close(report[0]);
    return leader;
}

TEST(StopAndContinue, AContinueRightAfterAStopIsNeverLost) {
    temp_directory dir("stop-continue");
    struct termios settings;
    int master = -1, slave = -1;
    ASSERT_TRUE(open_plain_terminal(&master, &slave, &settings));
    pid_t show = -1;
    const pid_t leader = start_as_foreground_job(slave, dir.path(), &show);
    ASSERT_GT(leader, 0);
    ASSERT_GT(show, 0);
    // The terminal is read all along, so the show never waits for it.
    std::atomic<bool> over{false};
    std::thread reader([&] {
        char buffer[65536];
        while (!over)
            if (read(master, buffer, sizeof buffer) <= 0) return;
    });

    const std::string wav = dir.file("rada.wav");
    ASSERT_TRUE(wait_until([&] { return file_size(wav) > 100000; }, 60s)) << "the show did not start";
    int left_stopped = 0;
    for (int run = 1; run <= 20 && left_stopped == 0; ++run) {
        const long long before = file_size(wav);
        kill(show, SIGTSTP);
        kill(show, SIGCONT);
        if (!wait_until([&] { return file_size(wav) > before + 200000; }, 30s)) left_stopped = run;
    }
    EXPECT_EQ(left_stopped, 0) << "stopped for good after a stop and a continue, in run " << left_stopped;

    kill(show, SIGCONT);
    kill(show, SIGTERM);
    int status = -1;
    ASSERT_TRUE(wait_until([&] { return waitpid(leader, &status, WNOHANG) == leader; }, 60s));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(read_file(dir.file("stderr")), "");
    over = true;
    close(slave);
    reader.join();
    close(master);
}

}  // namespace
