// Standard output as the show needs it: every byte reaches the terminal in
// order however slowly it reads, and nothing is drawn while the television is
// off the screen after a stop.
#pragma once
#include <cstddef>

// Puts a stream of this kind in the place of stdout. Called before anything
// is printed, so nothing is left behind in the old one.
void install_show_output();

// Writes all the bytes to the descriptor: goes on after a signal, waits for
// room when the descriptor does not block, and carries on after a short
// count; gives up only when the far end has gone, or, once waits are
// limited, when the output has stood still too long. Async-signal-safe.
void write_whole(int fd, const char* bytes, size_t length);

// From the ending on, a write that takes nothing for OUTPUT_PATIENCE_MS gives
// up, and every write after it at once: a terminal held with Ctrl-S or a
// pipe nobody reads must not keep the show from ending. Async-signal-safe.
inline constexpr int OUTPUT_PATIENCE_MS = 2000;
void limit_output_waits();

// Between a stop and the redraw the television is not on the screen: what
// the show prints for it then is dropped. Holding is async-signal-safe, and
// takes effect only when standard output is a terminal.
void hold_show_output();
void release_show_output();
bool show_output_held();
bool show_output_is_terminal();

// While the show makes its way unseen to the moment it starts at, what it
// prints is dropped. What stdio holds goes out first when this is set,
// and is dropped when it is cleared.
void set_show_output_unseen(bool unseen);
bool show_output_unseen();
