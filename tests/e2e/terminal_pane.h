// The show in a real terminal: a private tmux server with one pane, what the
// pane shows, and the pipe the show takes for rada.wav, drained by the test
// so that how far the show has got is set by how much sound was taken.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "picture/intro.h"

inline constexpr long long WAV_HEADER_BYTES = 44;
inline constexpr long long BURST_BYTES = 1024 * 4;  // one typed character's click
inline constexpr long long INTRO_BYTES = INTRO_FRAMES * 4LL;
inline constexpr long long PICTURE_BYTES = 2048 * 4;  // sound between two pictures of the song
inline constexpr long long WHOLE_RUN_BYTES = WAV_HEADER_BYTES + 32965632LL * 4;

inline constexpr int KNOB_COLUMN = 59, KNOB_ROW = 9;

// The television as it should stand on the terminal once typed.
char art(int x, int y);
bool in_picture(int x, int y);
// The frame's characters inside the picture area: typed into the overlay, on top of every picture.
bool is_highlight(int x, int y);

// The visible pane, rows padded to full width.
struct pane {
    std::vector<std::string> rows;
    int top = -1;  // pane row of the line just above the frame

    char frame_cell(int x, int y) const { return rows[size_t(top + y)][size_t(x - 1)]; }
    std::string text() const;
};

// Frame cells outside the picture area: how many show their typed character,
// and how many show anything but that character or a blank. A knob of 0
// expects the frame art's own character there.
struct frame_tally {
    int typed = 0;
    int wrong = 0;
    std::string first_wrong;
};
frame_tally tally_outside_picture(const pane& p, char knob);
int highlights_shown(const pane& p);
// The picture area's cells but those under the highlights.
std::string picture_of(const pane& p);

class tmux_session {
  public:
    // Runs the command in a pane of the given size; the socket and the
    // server's files live in the directory.
    tmux_session(const std::string& directory, const std::string& command, int columns, int rows);
    ~tmux_session();
    bool started() const { return started_; }

    // The pane now; top is the row of the line "Passing beer to rada.wav", if any.
    pane capture();
    // The pane once it has stopped changing (the show waits for the sound to be taken).
    pane settled_capture();
    // Keys as tmux send-keys names them ("C-z", "Enter"), or literal text.
    bool send_keys(const std::vector<std::string>& keys);
    // One of tmux's formats for the pane, such as "#{pane_tty}".
    std::string display(const std::string& format);
    // Gives the window, and so the pane, a new size: the program in it gets
    // SIGWINCH, and captures are of the new size.
    bool resize(int columns, int rows);

  private:
    bool run(std::vector<std::string> arguments);

    std::string directory_, tmux_, socket_;
    int columns_, rows_;
    bool started_ = false;
};

// The read end of the pipe the show takes for rada.wav, holding only one
// click burst, so the show is never more than a burst ahead of what was
// taken. With a copy path, everything taken is also kept in that file.
class sound_pipe {
  public:
    explicit sound_pipe(const std::string& path, const std::string& copy_path = "");
    ~sound_pipe();
    bool open_ok() const { return fd_ >= 0; }
    long long taken() const { return taken_; }

    // Takes sound until `total` bytes have been taken in all; false when the show
    // stopped writing first or the time ran out.
    bool take_until(long long total, std::chrono::seconds timeout);

  private:
    int fd_ = -1;
    int copy_fd_ = -1;
    long long taken_ = 0;
    bool seen_writer_ = false;
};
