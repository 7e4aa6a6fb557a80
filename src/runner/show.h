// The show's one flow of control: command line, start-up order, main loop.
#pragma once
#include <cstdint>

#include "audio/audio_sink.h"

// How one run is made. The program itself only chooses the output; a
// recorder also stops early and marks where the song begins.
struct show_settings {
    audio_output_id output = DEVICE_OUTPUT;
    // Ends the show as ESC would, at the keyboard poll of this picture of the
    // main loop (counted from 1); 0 plays the whole song.
    uint32_t picture_limit = 0;
    // The show starts with the sound of this frame of the whole show (see
    // show_command.h); what comes before it is made unseen and unheard.
    uint32_t start_frame = 0;
    bool start_given = false;
    // Plays the channel's schedule (see show_command.h).
    bool on_air = false;
    int64_t epoch_seconds = 0;
    // Called once, after the intro and the drum loop, before the first frame
    // of the song.
    void (*song_starting)() = nullptr;
    // Runs instead of the ending when a termination signal comes (it must
    // not return): a recording that a signal ends is not the show's.
    void (*ended_by_signal)(int signal_number) = nullptr;
};

// Runs the whole show; ends the process, never returns.
[[noreturn]] void run_show(int argc, char** argv);
[[noreturn]] void run_show_with(const show_settings& settings);
