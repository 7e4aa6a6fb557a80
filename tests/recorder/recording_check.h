// What every recording must satisfy, whatever its length: the run that made
// it, the show's own stream to compare with, and the checks on its events.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "picture/intro.h"
#include "replay/asciicast.h"
#include "support/child_process.h"

inline constexpr uint64_t PICTURE_FRAMES = 2048;

struct recording_run {
    bool exited = false;
    int status = -1;
    std::string error_text;
    std::string cast_text;
    std::string wav;
    cast_recording cast;
    std::string parse_error;
};

// beertv-record with the given options into a directory of the caller's.
recording_run run_recorder(const std::string& directory, const std::vector<std::string>& options);

// beertv-record with its standard error on a pseudo-terminal, as a person
// running it sees it: how it ended and all it showed there.
struct terminal_run {
    bool started = false;  // false when no pseudo-terminal could be had
    child_result result;
    std::string shown;
};
terminal_run run_recorder_on_terminal(const std::vector<std::string>& options, const std::string& directory);

// beertv -d in a directory: its standard output and rada.wav. With a picture
// count it is ended by ESC at that picture's keyboard poll: the intro polls
// once per burst, the song once per picture, one byte per poll.
struct file_mode_run {
    std::string out;
    std::string wav;
    int status = -1;
};
file_mode_run run_file_mode(const std::string& directory, uint32_t pictures);
// The live show, the same way, playing to the fake OSS device (which never
// makes it wait): its standard output is what a viewer's terminal gets.
std::string run_live_mode(const std::string& directory, uint32_t pictures);

// The stream as a terminal receives it: each LF as CR LF.
std::string as_terminal_receives(const std::string& stream);
// What a viewer of the live show sees of a file-mode run's stream: all but
// its first line, the one about rada.wav, which the live show never prints
// ("" when the stream does not start with that line).
std::string as_live_show_prints(const std::string& file_mode_stream);
// All "o" data of the recording, in order.
std::string output_of(const cast_recording& cast);

// Checks the events' times and count: a gtest failure for each fault.
void expect_events_on_the_sound_grid(const cast_recording& cast, uint64_t pictures);
