// Stand-in recordings for the music tests: clips with made-up samples put
// into the global records, and the previous records put back afterwards.
// Every array is exactly as long as its record says, so a read past the end
// trips the address sanitizer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "assets/word_spans.h"
#include "music/sample_bank.h"

class synthetic_bank {
public:
    synthetic_bank() {
        for (int slot = 0; slot < VOICE_COUNT; ++slot) saved_voices_[slot] = voices[slot];
        saved_numbers_ = number_words_clip;
        saved_zero_ = zero_word_clip;
        saved_teens_ = teen_words_clip;
        for (int slot = 0; slot < VOICE_COUNT; ++slot) install(voices[slot], 0, constant(0.0f));
        install(number_words_clip, 0, constant(0.0f));
        install(zero_word_clip, 0, constant(0.0f));
        install(teen_words_clip, 0, constant(0.0f));
    }
    ~synthetic_bank() {
        for (int slot = 0; slot < VOICE_COUNT; ++slot) voices[slot] = saved_voices_[slot];
        number_words_clip = saved_numbers_;
        zero_word_clip = saved_zero_;
        teen_words_clip = saved_teens_;
    }
    synthetic_bank(const synthetic_bank&) = delete;
    synthetic_bank& operator=(const synthetic_bank&) = delete;

    // A stopped record of `length` samples, sample i = value(i).
    float* install(sample_clip& record, int32_t length, const std::function<float(int32_t)>& value) {
        std::vector<float>& samples = storage_.emplace_back(std::size_t(length));
        for (int32_t i = 0; i < length; ++i) samples[std::size_t(i)] = value(i);
        record.length = length;
        record.position = CLIP_STOPPED;
        record.step = 0.0f;
        record.samples = samples.empty() ? nullptr : samples.data();
        return record.samples;
    }

    static std::function<float(int32_t)> constant(float v) {
        return [v](int32_t) { return v; };
    }

    // Room for every verse slot, with `margin` samples after the last.
    static int32_t verse_length_for_slots(int32_t margin) {
        int32_t end = 0;
        for (const word_span& slot : VERSE_SLOTS) end = std::max(end, slot.start + slot.length);
        return end + margin;
    }
    // A word span reads its sample at offset `length` too.
    static int32_t clip_length_for(const word_span* spans, int count) {
        int32_t end = 0;
        for (int i = 0; i < count; ++i) end = std::max(end, spans[i].start + spans[i].length + 1);
        return end;
    }

private:
    std::list<std::vector<float>> storage_;
    sample_clip saved_voices_[VOICE_COUNT];
    sample_clip saved_numbers_, saved_zero_, saved_teens_;
};

// The real recordings, decoded once per test process: decoded clips are
// kept for the whole run, so a second decode would only leak the first.
inline void decode_recordings_once() {
    static bool decoded = false;
    if (!decoded) decode_all_clips();
    decoded = true;
}
