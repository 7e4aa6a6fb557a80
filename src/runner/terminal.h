// Terminal input mode, the keyboard, the termination and stop signals and the
// one shutdown every end of the show goes through.
#pragma once

inline constexpr int KEY_ESCAPE = 27;

// Termination signals end the show (or, when given, run that handler
// instead); Ctrl-Z (and SIGTTIN, SIGTTOU) give the terminal back and stop it
// until it is continued; any continue, also after an outside SIGSTOP, and
// any resize (SIGWINCH) have the television drawn again.
void install_signal_handlers(void (*termination)(int signal_number) = nullptr);
void enter_show_terminal_mode();
// Reads at most one byte of standard input without waiting; ESC ends the show.
void poll_keyboard();
// From now on the terminal holds the show area's saved corner, so a stop
// puts the cursor below the television.
void note_show_area_on_terminal();
// After a stop and continue: takes the terminal back into show mode and says,
// once, that the whole television must be drawn again. After a resize the
// same, on a cleared screen; a terminal now too small for the television is
// cleared and told, once, the size needed, and nothing is drawn until it has
// grown again.
bool television_needs_redraw();
// Clears the show area, prints the ending text, restores the terminal, exits 0
// (1 when sound that was to go into rada.wav was lost).
[[noreturn]] void end_show(int signal_number);
