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
// The keys the show answers besides ESC.
enum class show_key {
    none,
    pause,       // space: pauses, and resumes
    seek_back,   // Left
    seek_on,     // Right
};
inline constexpr char KEY_PAUSE = ' ';

// Reads one key of standard input without waiting: one byte, or an arrow
// key's whole sequence, which comes at once. ESC ends the show, and so does
// every other key that starts with it; any other byte is consumed unanswered.
show_key poll_keyboard();
// The same, waiting for a key up to the time-out.
show_key wait_for_key(int timeout_ms);

// One line below the television (room for it is made if the terminal has
// none there), until it is removed; the ending removes it too.
void show_status_line(const char* text);
void remove_status_line();
bool status_line_shown();
// From now on the terminal holds the show area's saved corner, so a stop
// puts the cursor below the television.
void note_show_area_on_terminal();
// After a stop and continue: takes the terminal back into show mode and says,
// once, that the whole television must be drawn again. After a resize the
// same, on a cleared screen; a terminal now too small for the television is
// cleared and told, once, the size needed, and nothing is drawn until it has
// grown again.
bool television_needs_redraw();
// The song's ending as end_show leaves it, the show going on: the air's
// break. The cursor goes back to the area's corner for the next airing.
void draw_song_over_ending();
// Clears the show area, prints the ending text, restores the terminal, exits 0
// (1 when sound that was to go into rada.wav was lost).
[[noreturn]] void end_show(int signal_number);
