#include "recorder/subprocess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool spawn_program(const std::vector<std::string>& argv, bool pipe_input, spawned_program& program,
                   std::string& error) {
    int ends[2] = {-1, -1};
    if (pipe_input && pipe2(ends, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int input = pipe_input ? ends[0] : open("/dev/null", O_RDONLY);
        const int output = open("/dev/null", O_WRONLY);
        dup2(input, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pipe_input) close(ends[0]);
    program.pid = pid;
    program.input = ends[1];
    return true;
}

bool wait_program(const spawned_program& program, std::string& error) {
    int status = 0;
    while (waitpid(program.pid, &status, 0) < 0) {
        if (errno != EINTR) {
            error = std::string("waitpid: ") + std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status))
        error = "exited with status " + std::to_string(WEXITSTATUS(status));
    else
        error = std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    return false;
}

bool run_program(const std::vector<std::string>& argv, std::string& error) {
    spawned_program program;
    return spawn_program(argv, false, program, error) && wait_program(program, error);
}
