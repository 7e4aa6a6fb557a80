// Where every sample frame goes: one of the outputs, chosen at start-up.
#pragma once
#include <cstdint>

#include "audio/audio_output.h"

inline constexpr float SAMPLE_LIMIT = 1.2f;

// Indexes of the sink's output table.
enum audio_output_id {
    DEVICE_OUTPUT,
    FILE_OUTPUT,
    RECORDING_OUTPUT,
    AUDIO_OUTPUT_COUNT,
};

// Opens and configures the output; on failure prints its message and exits
// with SETUP_FAILURE_STATUS. Nothing that was there before is touched yet.
void open_audio_sink(audio_output_id id);
// Called once the start-up can no longer fail: in file mode an existing
// rada.wav is emptied only now, and the header written.
void start_audio_sink();
// Clips, scales and writes one stereo frame straight to the sink.
void emit_sample_frame(float value);
// The next `count` frames given to emit_sample_frame are made but not
// written: the sound of a show that starts later than its beginning.
void drop_next_sample_frames(uint32_t count);
// The frame emit_sample_frame writes for a value: left low, left high, right
// low, right high; both channels equal.
void make_sample_frame(float value, unsigned char frame[SAMPLE_FRAME_BYTES]);
void flush_audio_sink();
// Stops the live sound at once: the frames the device still held unplayed
// are dropped, and their number returned (0 where nothing is live). Resumed,
// those frames are written again first: nothing lost, nothing doubled.
uint32_t pause_audio_sink();
void resume_audio_sink();
// Called once from the shutdown; async-signal-safe. In file mode it writes the
// sizes of what was actually written into the header. False when sound was
// lost (a full disk, say), after saying so on standard error.
bool finish_audio_sink();
