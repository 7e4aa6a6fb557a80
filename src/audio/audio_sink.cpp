#include "audio/audio_sink.h"

#include <cstdint>

#include "audio/audio_output.h"
#include "common/sample_scale.h"

namespace {
bool sink_is_file = false;
}

void open_audio_sink(bool file_mode) {
    sink_is_file = file_mode;
    if (file_mode)
        open_file_output();
    else
        open_device_output();
}

void make_sample_frame(float value, unsigned char frame[SAMPLE_FRAME_BYTES]) {
    if (value > SAMPLE_LIMIT) value = SAMPLE_LIMIT;
    if (value < -SAMPLE_LIMIT) value = -SAMPLE_LIMIT;
    // The product is exact in double and truncated toward zero. A value that
    // is not a number would be undefined to convert; it is written as silence.
    const double scaled = double(value) * double(SAMPLE_SCALE);
    const int16_t sample = scaled == scaled ? int16_t(scaled) : int16_t(0);
    const uint16_t bits = uint16_t(sample);
    const unsigned char low = bits & 0xFF;
    const unsigned char high = bits >> 8;
    frame[0] = low;
    frame[1] = high;
    frame[2] = low;
    frame[3] = high;
}

void emit_sample_frame(float value) {
    unsigned char frame[SAMPLE_FRAME_BYTES];
    make_sample_frame(value, frame);
    write_output_frame(frame);
}

void flush_audio_sink() { flush_output(); }

void finish_audio_sink() {
    if (sink_is_file) finish_file_output();
}
