/*
 * Turns the calling process into the terminal's foreground job and replaces it with the show;
 * status 126 means the directory could not be entered, 127 that exec failed.
 */
#include "support/foreground_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

void exec_show_as_foreground_job(int terminal, const char* error_path, const char* directory) {
    char* const argv[] = {const_cast<char*>(BEERTV_BINARY), const_cast<char*>("-d"), nullptr};
    setpgid(0, 0);
    tcsetpgrp(terminal, getpid());
    const int error = open(error_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(terminal, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    dup2(error, STDERR_FILENO);
    if (chdir(directory) != 0) _exit(126);
    // Follows tcsetpgrp because a SIGTTOU ignored by the shell is inherited, and lets a background
    // group take the terminal without being stopped.
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv);
    _exit(127);
}
