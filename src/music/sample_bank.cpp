#include "music/sample_bank.h"

#include <mad.h>

#include <cstdio>
#include <cstdlib>

#include "assets/clips.h"
#include "common/sample_scale.h"
#include "common/setup_failure.h"
#include "music/sample_bank_testing.h"

sample_clip voices[VOICE_COUNT];
sample_clip number_words_clip;
sample_clip zero_word_clip;
sample_clip teen_words_clip;

namespace {

// Exists only while clips are being decoded; every clip is decoded into it
// from index 0.
int16_t* decode_scratch = nullptr;
int32_t decoded_count = 0;

struct clip_source {
    const unsigned char* bytes;
    int32_t remaining;
};

[[noreturn]] void fail_out_of_memory() {
    std::fputs("beertv: not enough memory to decode the recordings\n", stderr);
    std::exit(SETUP_FAILURE_STATUS);
}

void* allocate_or_die(std::size_t bytes) {
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) fail_out_of_memory();
    return memory;
}

// Hands the whole clip over at once; the second call ends the decoding.
mad_flow clip_input(void* data, mad_stream* stream) {
    auto* source = static_cast<clip_source*>(data);
    if (source->remaining == 0) return MAD_FLOW_STOP;
    mad_stream_buffer(stream, source->bytes, static_cast<unsigned long>(source->remaining));
    source->remaining = 0;
    return MAD_FLOW_CONTINUE;
}

// Keeps channel 0. A clip longer than the scratch is cut where it is full.
mad_flow clip_output(void*, mad_header const*, mad_pcm* pcm) {
    const mad_fixed_t* channel = pcm->samples[0];
    for (unsigned i = 0; i < pcm->length; ++i) {
        if (decoded_count >= DECODE_SCRATCH_SAMPLES) return MAD_FLOW_STOP;
        decode_scratch[decoded_count] = fixed_to_s16(channel[i]);
        ++decoded_count;
    }
    return MAD_FLOW_CONTINUE;
}

}  // namespace

int16_t fixed_to_s16(int32_t fixed) {
    // As libmad's own example player does it: round at the lowest bit kept,
    // saturate to [-1, 1), keep the sign and the top 15 fraction bits.
    constexpr int DROPPED_BITS = MAD_F_FRACBITS + 1 - 16;
    constexpr int64_t HALF_STEP = int64_t(1) << (DROPPED_BITS - 1);
    constexpr int64_t ONE = int64_t(1) << MAD_F_FRACBITS;
    // Widened so that adding the rounding half step cannot overflow.
    int64_t x = int64_t(fixed) + HALF_STEP;
    if (x > ONE - 1) {
        x = ONE - 1;
    } else if (x < -ONE) {
        x = -ONE;
    }
    return static_cast<int16_t>(x >> DROPPED_BITS);
}

void s16_to_float(const int16_t* input, int32_t count, float* output) {
    for (int32_t i = 0; i < count; ++i) output[i] = float(input[i]) / SAMPLE_SCALE;
}

void begin_clip_decoding() {
    if (decode_scratch == nullptr) {
        decode_scratch = static_cast<int16_t*>(
            allocate_or_die(sizeof(int16_t) * std::size_t(DECODE_SCRATCH_SAMPLES)));
    }
}

void end_clip_decoding() {
    std::free(decode_scratch);
    decode_scratch = nullptr;
}

void decode_clip(const unsigned char* bytes, int32_t byte_count, sample_clip& clip) {
    decoded_count = 0;
    clip_source source{bytes, byte_count};

    mad_decoder decoder;
    mad_decoder_init(&decoder, &source, clip_input, nullptr, nullptr, clip_output, nullptr,
                     nullptr);
    mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
    mad_decoder_finish(&decoder);

    auto* samples = static_cast<float*>(allocate_or_die(sizeof(float) * std::size_t(decoded_count)));
    s16_to_float(decode_scratch, decoded_count, samples);
    clip.samples = samples;
    clip.length = decoded_count;
    clip.position = CLIP_STOPPED;
}

sample_clip* const clip_records[EMBEDDED_CLIP_COUNT] = {
    &voices[0], &voices[1], &voices[2], &voices[3], &voices[4],
    &number_words_clip, &zero_word_clip, &teen_words_clip,
};

int32_t zero_word_length() {
    for (int i = 0; i < EMBEDDED_CLIP_COUNT; ++i) {
        if (clip_records[i] != &zero_word_clip) continue;
        sample_clip zero;
        begin_clip_decoding();
        decode_clip(embedded_clips[i].bytes, embedded_clips[i].byte_count, zero);
        end_clip_decoding();
        std::free(zero.samples);
        return zero.length;
    }
    return 0;
}

void decode_all_clips() {
    begin_clip_decoding();
    for (int i = 0; i < EMBEDDED_CLIP_COUNT; ++i) {
        decode_clip(embedded_clips[i].bytes, embedded_clips[i].byte_count, *clip_records[i]);
    }
    end_clip_decoding();
}
