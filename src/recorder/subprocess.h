// Running the helper programs the recorder hands work to (ffmpeg, ffprobe).
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The full path of a program found on PATH, or "".
std::string find_on_path(const std::string& name);

// A path as ffmpeg and ffprobe must get it: always a file, even when the name
// has a colon that they would otherwise read as a protocol ("take:1/...").
std::string media_file_argument(const std::string& path);

struct spawned_program {
    pid_t pid = -1;
    int input = -1;     // the write end of its standard input, when asked for
    int output = -1;    // what it wrote on standard output, kept in memory
    int messages = -1;  // what it wrote on standard error, likewise
};

// Starts argv[0] (a path) with standard input from a pipe (pipe_input) or
// /dev/null, and nothing of this process's open but the standard three.
// One helper runs at a time.
bool spawn_program(const std::vector<std::string>& argv, bool pipe_input, spawned_program& program,
                   std::string& error);
// Closes its input and waits for it; true when it exited with status 0,
// otherwise the reason in error, with its own messages. Its standard output
// (the first megabytes) in output and its messages in messages, when given.
bool wait_program(spawned_program& program, std::string& error, std::string* output = nullptr,
                  std::string* messages = nullptr);
// Runs it to its end with nothing on its input.
bool run_program(const std::vector<std::string>& argv, std::string& error, std::string* output = nullptr,
                 std::string* messages = nullptr);
// Runs it to its end with nothing on its input, and, about ten times a
// second while it runs, hands watch everything it has written on its
// standard output so far (ffmpeg's -progress, say).
bool run_program_watching(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& watch,
                          std::string& error);
// Kills the helper that runs, if any, and reaps it; async-signal-safe.
void stop_helper_program();
