// Terminal input mode, the keyboard, the termination signals and the one
// shutdown every end of the show goes through.
#pragma once

inline constexpr int KEY_ESCAPE = 27;

void install_signal_handlers();
void enter_show_terminal_mode();
// Reads at most one byte of standard input without waiting; ESC ends the show.
void poll_keyboard();
// Clears the show area, prints the ending text, restores the terminal, exits 0.
[[noreturn]] void end_show(int signal_number);
