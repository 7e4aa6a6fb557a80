// Running the helper programs the recorder hands work to (ffmpeg).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// The full path of a program found on PATH, or "".
std::string find_on_path(const std::string& name);

struct spawned_program {
    pid_t pid = -1;
    int input = -1;  // the write end of its standard input, when asked for
};

// Starts argv[0] (a path) with standard input from a pipe (pipe_input) or
// /dev/null, standard output to /dev/null and standard error shared with us.
bool spawn_program(const std::vector<std::string>& argv, bool pipe_input, spawned_program& program,
                   std::string& error);
// Waits for it; true when it exited with status 0, otherwise the reason in error.
bool wait_program(const spawned_program& program, std::string& error);
// Runs it to its end with nothing on its input.
bool run_program(const std::vector<std::string>& argv, std::string& error);
