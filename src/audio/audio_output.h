// One output of the sink (device or file) behind four functions. Each
// open_* returns only on success and leaves the stream in audio_out and its
// descriptor in audio_out_fd.
#pragma once
#include <cstdio>

extern FILE* audio_out;
// Kept apart from the stream so the shutdown can reach it without stdio.
extern int audio_out_fd;

void open_device_output();
void open_file_output();

// Shared by both outputs: one frame's four bytes in one write, unbuffered, so
// an ending signal can never leave half a frame behind.
void write_output_frame(const unsigned char frame[4]);
void flush_output();
// Async-signal-safe; patches the WAV sizes when the output is the file.
void finish_file_output();
