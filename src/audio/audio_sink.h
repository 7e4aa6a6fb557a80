// Where every sample frame goes: the OSS device or rada.wav.
#pragma once

inline constexpr float SAMPLE_LIMIT = 1.2f;
inline constexpr float SAMPLE_SCALE = 20000.0f;

// Opens and configures the sink; on failure prints its message and exits 255.
void open_audio_sink(bool file_mode);
// Clips, scales and writes one stereo frame straight to the sink.
void emit_sample_frame(float value);
void flush_audio_sink();
// Called once from the shutdown; async-signal-safe. In file mode it writes the
// sizes of what was actually written into the header.
void finish_audio_sink();
