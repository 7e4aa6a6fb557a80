// Where every sample frame goes: the OSS device or rada.wav.
#pragma once

inline constexpr float SAMPLE_LIMIT = 1.2f;
inline constexpr int SAMPLE_FRAME_BYTES = 4;

// Opens and configures the sink; on failure prints its message and exits 255.
void open_audio_sink(bool file_mode);
// Clips, scales and writes one stereo frame straight to the sink.
void emit_sample_frame(float value);
// The frame emit_sample_frame writes for a value: left low, left high, right
// low, right high; both channels equal.
void make_sample_frame(float value, unsigned char frame[SAMPLE_FRAME_BYTES]);
void flush_audio_sink();
// Called once from the shutdown; async-signal-safe. In file mode it writes the
// sizes of what was actually written into the header.
void finish_audio_sink();
