// The show's command line: where the sound goes, and where in the show it
// starts. Checked whole before anything is opened.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/time_grid.h"
#include "picture/intro.h"
#include "schedule/air_schedule.h"

// The whole show in sound frames: the typed intro, then the song. A moment
// of the show is counted from its first typed character, the clock of the
// recorder's cast and of the page.
inline constexpr uint32_t SHOW_FRAMES = uint32_t(INTRO_FRAMES) + SONG_FRAMES;

// A command line that cannot be played exits with this status, before
// anything is opened.
inline constexpr int COMMAND_LINE_STATUS = 2;

struct show_command {
    bool file_mode = false;
    // The show starts with the sound of this frame (0: the first typed
    // character).
    uint32_t start_frame = 0;
    bool start_given = false;
    // Plays the channel's schedule live: the airing on now, from where the
    // air is, airing after airing.
    bool on_air = false;
    int64_t epoch_seconds = DEFAULT_EPOCH_SECONDS;
};

// Reads "SECONDS" (decimals allowed) or "M:SS" (SS below 60, decimals
// allowed) into the frame that time falls in. False when the text is not
// such a time or the time is not inside the show.
bool parse_show_time(const char* text, uint32_t* frame);

// "12:27.52": minutes, seconds and hundredths (rounded down) of a moment.
void format_show_time(uint32_t frame, char* text, size_t capacity);

// --at TIME, --on-air and --epoch SECONDS are taken wherever they stand; of
// the other arguments the first decides the output: file mode when it is
// exactly "-d", anything else is ignored, as it always was. --on-air goes
// with neither -d nor --at, and --epoch only with --on-air. False with a one-line message (no newline) in
// error_text when the command line cannot be played.
bool parse_show_command(int argc, char** argv, show_command* command, char* error_text, size_t capacity);
