/*
 * Checks the tables of word positions against the decoded recordings they point into. Loudness is
 * measured over ranges whose end is not included and compared with the clip's own peak, a quarter
 * of it for speech and a fiftieth for silence, so a recording's overall volume doesn't matter.
 * Word clips must be loud inside their spans and quiet between them; the verse's places must be
 * quiet themselves, with phrases around them. The last test compares lengths, so that the longest
 * numbers still fit the places.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/word_spans.h"
#include "common/time_grid.h"
#include "support/recordings.h"

namespace {

// The range is cut to the clip, so a span that reaches outside reads no foreign samples, and an
// empty range gives 0.
float peak(const sample_clip& clip, int32_t from, int32_t to) {
    float result = 0.0f;
    for (int32_t i = std::max(from, 0); i < std::min(to, clip.length); ++i)
        result = std::max(result, std::abs(clip.samples[i]));
    return result;
}

// Summed in double, so that many small squares are not lost beside a large sum.
double energy(const sample_clip& clip, int32_t from, int32_t to) {
    double result = 0.0;
    for (int32_t i = std::max(from, 0); i < std::min(to, clip.length); ++i)
        result += double(clip.samples[i]) * clip.samples[i];
    return result;
}

// Index of the first sample at or after `from` above `level`.
int32_t onset(const sample_clip& clip, int32_t from, float level) {
    // With nothing loud enough up to the end the result is the clip's length, which is no valid
    // index.
    for (int32_t i = from; i < clip.length; ++i)
        if (std::abs(clip.samples[i]) > level) return i;
    return clip.length;
}

struct span_table {
    const char* name;
    const word_span* spans;
    int count;
    int clip_index;
};

// The starts count from the beginning of the named clip; the unit and ten words share one.
const span_table TABLES[] = {
    {"VERSE_SLOTS", VERSE_SLOTS, 3, VERSE_CLIP},
    {"UNIT_WORDS", UNIT_WORDS, 9, NUMBER_WORDS_CLIP},
    {"TEN_WORDS", TEN_WORDS, 9, NUMBER_WORDS_CLIP},
    {"TEEN_WORDS", TEEN_WORDS, 9, TEEN_WORDS_CLIP},
};

TEST(WordSpans, LieInsideTheirClipsIncludingTheSampleAfterTheLength) {
    for (const span_table& table : TABLES) {
        const sample_clip& clip = decoded(table.clip_index);
        for (int row = 0; row < table.count; ++row) {
            const word_span& span = table.spans[row];
            EXPECT_GE(span.start, 0) << table.name << " " << row;
            EXPECT_GT(span.length, 0) << table.name << " " << row;
            // Strictly less, because the sample at start + length is used too: start 100 and
            // length 50 reach sample 150, so the clip needs at least 151.
            EXPECT_LT(span.start + span.length, clip.length) << table.name << " " << row;
        }
    }
}

// Each word of a word clip is loud inside its span; outside every span the
// clip is near silence. A table measured on other recordings fails this.
void expect_words_inside_spans(const sample_clip& clip, const std::vector<word_span>& spans,
                               const char* name) {
    SCOPED_TRACE(name);
    const float clip_peak = peak(clip, 0, clip.length);
    const double total = energy(clip, 0, clip.length);
    double outside = 0.0;
    int32_t previous_end = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // The end takes in the sample after the length, so it lies one further than start +
        // length.
        const int32_t start = spans[i].start, end = spans[i].start + spans[i].length + 1;
        // The gap before a span is measured from the end of the last one, so the spans have to
        // come in ascending order. Two that touch leave an empty gap, which passes.
        ASSERT_GE(start, previous_end) << "span " << i << " overlaps the one before";
        EXPECT_GT(peak(clip, start, end), 0.25f * clip_peak) << "no word in span " << i;
        EXPECT_LT(peak(clip, previous_end, start), 0.02f * clip_peak) << "sound before span " << i;
        outside += energy(clip, previous_end, start);
        previous_end = end;
    }
    EXPECT_LT(peak(clip, previous_end, clip.length), 0.02f * clip_peak) << "sound after the last";
    outside += energy(clip, previous_end, clip.length);
    // The peak limit alone would let a long faint noise pass; all gaps together may hold less than
    // a thousandth of the clip's energy.
    EXPECT_LT(outside, 0.001 * total);
}

TEST(WordSpans, EachWordSoundsInsideItsSpanWithSilenceBetween) {
    // Both tables go into one check, since the words of one would count as sound outside the spans
    // of the other. The units come first because their spans lie earlier in the clip.
    std::vector<word_span> numbers(UNIT_WORDS, UNIT_WORDS + 9);
    numbers.insert(numbers.end(), TEN_WORDS, TEN_WORDS + 9);
    expect_words_inside_spans(decoded(NUMBER_WORDS_CLIP), numbers, "number_words");
    expect_words_inside_spans(decoded(TEEN_WORDS_CLIP),
                              std::vector<word_span>(TEEN_WORDS, TEEN_WORDS + 9), "teen_words");
}

TEST(VerseSlots, AreSilentStepAlignedPlacesFollowedByAPhraseOnTheirEndStep) {
    const sample_clip& verse = decoded(VERSE_CLIP);
    ASSERT_LE(verse.length, PATTERN_SAMPLES);
    EXPECT_EQ(VERSE_SLOTS[0].start, 0);
    const float verse_peak = peak(verse, 0, verse.length);
    int32_t previous_end = 0;
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        // Without the extra sample a word has: the place ends exactly on a step, and the next
        // phrase may begin there.
        const int32_t start = VERSE_SLOTS[slot].start, end = start + VERSE_SLOTS[slot].length;
        EXPECT_EQ(start % STEP_SAMPLES, 0);
        EXPECT_EQ(end % STEP_SAMPLES, 0);
        ASSERT_GE(start, previous_end);
        // The first place starts at sample 0, so no phrase can stand before it.
        if (slot > 0) {
            EXPECT_GT(peak(verse, previous_end, start), 0.25f * verse_peak) << "no phrase before";
        }
        // Filling the place must not wipe out the verse's own words.
        EXPECT_LT(peak(verse, start, end), 0.02f * verse_peak);
        // The words after it start within half a step of the place's end:
        // after the same lead-in as a drum hit on that step.
        const int32_t next = onset(verse, end, 0.02f * verse_peak);
        EXPECT_GE(next, end);
        EXPECT_LT(next, end + STEP_SAMPLES / 2);
        previous_end = end;
    }
    EXPECT_GT(peak(verse, previous_end, verse.length), 0.25f * verse_peak) << "no last phrase";
}

TEST(VerseSlots, HoldTheLongestNumbersWithoutCuttingAWord) {
    int32_t longest_half_word = 0, longest_teen = 0;
    for (int row = 0; row < 9; ++row) {
        // A copied word brings its span's length + 1 samples.
        longest_half_word = std::max({longest_half_word, UNIT_WORDS[row].length + 1, TEN_WORDS[row].length + 1});
        longest_teen = std::max(longest_teen, TEEN_WORDS[row].length + 1);
    }
    const sample_clip& zero = decoded(ZERO_WORD_CLIP);
    const float zero_peak = peak(zero, 0, zero.length);
    // Moves back over the quiet tail to one past the last loud sample, as only the audible part of
    // this clip has to fit.
    int32_t zero_sound_end = zero.length;
    while (zero_sound_end > 0 && std::abs(zero.samples[zero_sound_end - 1]) < 0.02f * zero_peak) --zero_sound_end;
    for (const word_span& slot : VERSE_SLOTS) {
        // The ten word has the first half and the unit word the rest. An odd length makes the
        // halves differ, 9 giving 4 and 5, so both are checked.
        const int32_t middle = slot.length / 2;
        EXPECT_LE(longest_half_word, middle) << "a ten word runs into the unit word";
        EXPECT_LE(longest_half_word, slot.length - middle) << "a unit word is cut at the end";
        EXPECT_LE(longest_teen, slot.length) << "a teen word is cut";
        EXPECT_LE(zero_sound_end, slot.length) << "the zero word is cut";
    }
}

}  // namespace
