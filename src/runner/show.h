// The show's one flow of control: command line, start-up order, main loop.
#pragma once

// True when the first argument is exactly "-d".
bool parse_file_mode(int argc, char** argv);

// Runs the whole show; ends the process, never returns.
[[noreturn]] void run_show(int argc, char** argv);
