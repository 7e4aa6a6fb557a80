// Runs the real program in file mode in a directory of its own, with
// standard input a pipe and standard output a file, and collects what it wrote.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

struct ShowRun {
    std::string out;   // everything written to standard output
    std::string wav;   // the whole of rada.wav
    int status = -1;   // as from waitpid
    bool marker_seen = false;
};

inline std::string read_whole_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// `input` is in the pipe before the program starts; the pipe stays open, so
// reads find no byte rather than an end of file. When `stop_marker` is not
// empty the program gets SIGTERM as soon as its output holds the marker.
inline ShowRun run_show_in_file_mode(const std::string& input, const std::string& stop_marker) {
    ShowRun run;
    char pattern[] = "/tmp/beertv-intro-XXXXXX";
    const std::string directory = mkdtemp(pattern);
    const std::string out_path = directory + "/stdout";
    int keyboard[2];
    if (pipe(keyboard) != 0) return run;
    if (!input.empty() && write(keyboard[1], input.data(), input.size()) != ssize_t(input.size())) return run;

    const pid_t child = fork();
    if (child == 0) {
        if (chdir(directory.c_str()) != 0) _exit(126);
        dup2(keyboard[0], STDIN_FILENO);
        close(keyboard[0]);
        close(keyboard[1]);
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        close(out);
        execl(BEERTV_BINARY, "beertv", "-d", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keyboard[0]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    size_t searched = 0;
    for (;;) {
        if (waitpid(child, &run.status, WNOHANG) == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &run.status, 0);
            break;
        }
        if (!stop_marker.empty() && !run.marker_seen) {
            const std::string so_far = read_whole_file(out_path);
            const size_t from = searched > stop_marker.size() ? searched - stop_marker.size() : 0;
            if (so_far.find(stop_marker, from) != std::string::npos) {
                run.marker_seen = true;
                kill(child, SIGTERM);
            }
            searched = so_far.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(keyboard[1]);
    run.out = read_whole_file(out_path);
    run.wav = read_whole_file(directory + "/rada.wav");
    std::remove(out_path.c_str());
    std::remove((directory + "/rada.wav").c_str());
    rmdir(directory.c_str());
    return run;
}
