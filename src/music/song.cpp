#include "music/song.h"

#include "assets/word_spans.h"
#include "music/sample_bank.h"
#include "music/song_testing.h"
#include "music/voice.h"

int32_t song_count = SONG_START_COUNT;

namespace {

// The teen words keep their recorded level.
constexpr float PLAIN_GAIN = 1.0f;

// Copies source samples start .. start + length (both ends included) into
// the slot from slot position `offset`, as far as the slot reaches and as
// far as the source clip has samples.
void place_word(const word_span& slot, int32_t offset, const sample_clip& source,
                int32_t start, int32_t length, float gain) {
    float* verse = voices[0].samples;
    int32_t source_index = start;
    const int32_t source_last = start + length;
    for (int32_t j = offset; j < slot.length; ++j, ++source_index) {
        if (source_index > source_last || source_index >= source.length) break;
        verse[slot.start + j] = source.samples[source_index] * gain;
    }
}

void place_table_word(const word_span& slot, int32_t offset, const sample_clip& source,
                      const word_span& word, float gain) {
    place_word(slot, offset, source, word.start, word.length, gain);
}

}  // namespace

void fill_slot(int slot_index, int32_t number) {
    const word_span& slot = VERSE_SLOTS[slot_index];
    float* verse = voices[0].samples;
    for (int32_t j = 0; j < slot.length; ++j) verse[slot.start + j] = 0.0f;

    if (number == 0) {
        // The whole zero clip, cut where the slot ends.
        place_word(slot, 0, zero_word_clip, 0, zero_word_clip.length, WORD_GAIN);
    } else if (number < 10) {
        place_table_word(slot, 0, number_words_clip, UNIT_WORDS[number - 1], WORD_GAIN);
    } else if (number % 10 == 0) {
        place_table_word(slot, 0, number_words_clip, TEN_WORDS[number / 10 - 1], WORD_GAIN);
    } else if (number < 20) {
        place_table_word(slot, 0, teen_words_clip, TEEN_WORDS[number - 11], PLAIN_GAIN);
    } else {
        // The unit word takes over from the middle of the slot.
        place_table_word(slot, 0, number_words_clip, TEN_WORDS[number / 10 - 1], WORD_GAIN);
        place_table_word(slot, slot.length / 2, number_words_clip,
                         UNIT_WORDS[number % 10 - 1], WORD_GAIN);
    }
}

void rewind_song() { song_count = SONG_START_COUNT; }

bool advance_song() {
    fill_slot(0, song_count);
    song_count = song_count - 1;
    fill_slot(1, song_count + 1);
    if (song_count == -1) return false;
    fill_slot(2, song_count);
    clip_trigger(0, voices[0]);
    return true;
}
