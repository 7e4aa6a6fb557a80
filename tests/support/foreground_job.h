// The show as a job of a small job-control shell that a test forks: the
// shell (a session leader on the terminal) forks a child that calls this.
#pragma once

// Makes the calling process a process group of its own in the terminal's
// foreground, with the terminal as standard input and output and standard
// error into error_path, every signal at its default and none blocked, and
// runs `beertv -d` in directory. Only async-signal-safe calls (it runs right
// after a fork); never returns.
[[noreturn]] void exec_show_as_foreground_job(int terminal, const char* error_path, const char* directory);
