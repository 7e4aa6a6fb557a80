// One output of the sink (device or file) behind four functions. Each
// open_* returns only on success and leaves the stream in audio_out.
#pragma once
#include <cstdio>

extern FILE* audio_out;

void open_device_output();
void open_file_output();

// Shared by both outputs: one frame's four bytes in one write, unbuffered.
void write_output_frame(const unsigned char frame[4]);
void flush_output();
// Async-signal-safe; patches the WAV sizes when the output is the file.
void finish_file_output();
