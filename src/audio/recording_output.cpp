#include "audio/recording_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/audio_output.h"
#include "audio/wave_header.h"
#include "common/write_all.h"

namespace {

recording_settings settings;
int wav_fd = -1;
bool failed = false;
uint64_t frame_count = 0;

// Frames are gathered here: one write per frame, as the file output makes
// them, would cost more than the whole picture work of a recording.
constexpr size_t BUFFER_FRAMES = 16384;
unsigned char buffer[BUFFER_FRAMES * SAMPLE_FRAME_BYTES];
size_t buffered_bytes = 0;

void fail(int error) {
    if (failed) return;
    failed = true;
    if (settings.write_failed != nullptr) settings.write_failed(error);
}

// Once a write has failed nothing more is written.
void write_or_fail(const unsigned char* bytes, size_t length) {
    if (failed) return;
    const int error = write_all(wav_fd, bytes, length);
    if (error != 0) fail(error);
}

void write_buffer() {
    write_or_fail(buffer, buffered_bytes);
    buffered_bytes = 0;
}

void open_recording() {
    wav_fd = settings.wav_fd;
    write_or_fail(wave_header, sizeof wave_header);
}

void write_recording_frame(const unsigned char frame[SAMPLE_FRAME_BYTES]) {
    ++frame_count;
    if (failed) return;
    std::memcpy(buffer + buffered_bytes, frame, SAMPLE_FRAME_BYTES);
    buffered_bytes += SAMPLE_FRAME_BYTES;
    // Equality suffices: 16384 frames of 4 bytes make 65536, which steps of 4 hit exactly.
    if (buffered_bytes == sizeof buffer) write_buffer();
}

void flush_recording() { write_buffer(); }

// Its failures go to the recorder's own report, through write_failed.
bool finish_recording() {
    write_buffer();
    if (!failed) {
        const int error = patch_wave_sizes(wav_fd, frame_count * SAMPLE_FRAME_BYTES);
        if (error != 0) fail(error);
    }
    // Some file systems report a full disk only when the file is closed.
    if (close(wav_fd) != 0) fail(errno);
    wav_fd = -1;
    if (settings.finished != nullptr) settings.finished();
    return true;
}

}  // namespace

void configure_recording_output(const recording_settings& new_settings) { settings = new_settings; }

uint64_t recorded_frame_count() { return frame_count; }

const audio_output recording_output = {.open = open_recording,
                                       .start = nullptr,
                                       .write_frame = write_recording_frame,
                                       .flush = flush_recording,
                                       .finish = finish_recording,
                                       .pause = nullptr,
                                       .resume = nullptr};
