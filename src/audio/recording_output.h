// The sink's output for a recorder: the frames go into a WAV file of the
// recorder's choosing, with a header that tells their true number, and every
// failed write is reported instead of ignored, since a recording with a hole
// is worthless. Unlike the file output it prints nothing: a recording shows
// what the live show prints, and there is no rada.wav to announce.
#pragma once
#include <cstdint>

struct recording_settings {
    // The recorder's file, created by it and open for writing; the output
    // takes it over and closes it at the end.
    int wav_fd = -1;
    // Called once, at the first write that fails, with its errno; later frames
    // are counted but not written.
    void (*write_failed)(int error) = nullptr;
    // Called at the end of the show, once the WAV is complete.
    void (*finished)() = nullptr;
};

// Before the sink opens the output.
void configure_recording_output(const recording_settings& settings);
// Frames handed to the output so far: the time of the sound written.
uint64_t recorded_frame_count();
