#include "audio/audio_sink.h"

#include <cstdint>
#include <iterator>

#include "common/sample_scale.h"

namespace {

constexpr const audio_output* AUDIO_OUTPUTS[] = {
    &device_output,  // DEVICE_OUTPUT
    &file_output,    // FILE_OUTPUT
    &recording_output,  // RECORDING_OUTPUT
};
static_assert(std::size(AUDIO_OUTPUTS) == AUDIO_OUTPUT_COUNT, "one table entry per output id");

// Null until the start-up has opened an output: frames before that go nowhere.
const audio_output* active_output = nullptr;
uint32_t frames_to_drop = 0;

}  // namespace

void open_audio_sink(audio_output_id id) {
    const audio_output* output = AUDIO_OUTPUTS[id];
    output->open();
    active_output = output;
}

void start_audio_sink() {
    if (active_output != nullptr && active_output->start != nullptr) active_output->start();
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

void drop_next_sample_frames(uint32_t count) { frames_to_drop = count; }

void emit_sample_frame(float value) {
    if (frames_to_drop > 0) {
        --frames_to_drop;
        return;
    }
    unsigned char frame[SAMPLE_FRAME_BYTES];
    make_sample_frame(value, frame);
    if (active_output != nullptr) active_output->write_frame(frame);
}

void flush_audio_sink() {
    if (active_output != nullptr) active_output->flush();
}

uint32_t pause_audio_sink() {
    if (active_output == nullptr || active_output->pause == nullptr) return 0;
    return active_output->pause();
}

void resume_audio_sink() {
    if (active_output != nullptr && active_output->resume != nullptr) active_output->resume();
}

bool finish_audio_sink() { return active_output == nullptr || active_output->finish(); }
