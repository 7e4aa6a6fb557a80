// Runs the recorded show (show_capture.h) in a child process and waits for
// it, with a progress line, so that this process can go on to the video
// and the page once the show has ended its own.
#pragma once
#include <cstdint>
#include <string>

#include "recorder/output_files.h"

// True when both files were written completely (still under their partial
// names, through their open descriptors); otherwise the reason in error.
bool record_cast_and_sound(uint32_t picture_limit, const output_file& cast, const output_file& wav,
                           std::string& error);
// Kills a show still being recorded and reaps it; async-signal-safe.
void stop_recording_child();
