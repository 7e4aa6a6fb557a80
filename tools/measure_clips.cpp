// Measures, on clips decoded by the program's own decoder, where each number
// word lies in the word clips and which stretches of the verse are left
// silent for the numbers, and prints them as the word-span table.
//
// usage: measure-clips CLIP_DIR SLOT_STEPS > word_spans.tsv
//
// A number place is a silent stretch of the verse, on step boundaries, at
// least SLOT_STEPS steps long. A word's span starts one decoding lead-in
// before its sound, so that a word copied to the start of a place is heard as
// late after the step as a drum hit triggered on it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/word_spans.h"
#include "common/time_grid.h"
#include "music/sample_bank.h"

namespace {

constexpr const char* CLIP_NAMES[] = {"verse",        "voice2",    "voice3",    "accent", "voice5",
                                      "number_words", "zero_word", "teen_words"};
constexpr const char* UNIT_NAMES[] = {"one", "two",   "three", "four", "five",
                                      "six", "seven", "eight", "nine"};
constexpr const char* TEN_NAMES[] = {"ten",   "twenty",  "thirty", "forty", "fifty",
                                     "sixty", "seventy", "eighty", "ninety"};
constexpr const char* TEEN_NAMES[] = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                      "sixteen", "seventeen", "eighteen", "nineteen"};

// Sound is anything above -40 dB of the clip's peak.
constexpr float SOUND_THRESHOLD = 0.01f;
// Pauses inside a word (stop closures) are shorter than this; the silence
// between words is longer.
constexpr int32_t WORD_PAUSE = SAMPLE_RATE / 10;
// Pauses inside a verse phrase.
constexpr int32_t PHRASE_PAUSE = SAMPLE_RATE / 20;
// Kept after a word's last loud sample so its decay is not cut.
constexpr int32_t RELEASE = 128;

struct region {
    int32_t first;
    int32_t last;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "measure-clips: %s\n", message.c_str());
    std::exit(1);
}

sample_clip decode_file(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) fail("cannot open " + path);
    std::vector<unsigned char> bytes;
    unsigned char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    std::fclose(file);
    sample_clip clip;
    decode_clip(bytes.data(), int32_t(bytes.size()), clip);
    return clip;
}

float peak_of(const sample_clip& clip) {
    float peak = 0.0f;
    for (int32_t i = 0; i < clip.length; ++i) peak = std::fmax(peak, std::fabs(clip.samples[i]));
    return peak;
}

// Runs of sound, joined across pauses shorter than max_pause.
std::vector<region> sound_regions(const sample_clip& clip, int32_t max_pause) {
    const float threshold = SOUND_THRESHOLD * peak_of(clip);
    std::vector<region> regions;
    for (int32_t i = 0; i < clip.length; ++i) {
        if (std::fabs(clip.samples[i]) < threshold) continue;
        if (!regions.empty() && i - regions.back().last <= max_pause) {
            regions.back().last = i;
        } else {
            regions.push_back({i, i});
        }
    }
    return regions;
}

// Samples between the first input sample and where it is heard: measured on
// the kick, whose sound starts at its first input sample.
int32_t measure_lead(const sample_clip& kick) {
    const float threshold = 0.1f * peak_of(kick);
    for (int32_t i = 0; i < kick.length; ++i) {
        if (std::fabs(kick.samples[i]) >= threshold) return i;
    }
    fail("the kick is silent");
}

std::vector<word_span> word_spans(const sample_clip& clip, const char* clip_name, int count,
                                  int32_t lead) {
    const std::vector<region> words = sound_regions(clip, WORD_PAUSE);
    if (int(words.size()) != count) {
        fail(std::string(clip_name) + " holds " + std::to_string(words.size()) + " words, not " +
             std::to_string(count));
    }
    std::vector<word_span> spans;
    for (int i = 0; i < count; ++i) {
        const int32_t start = words[i].first > lead ? words[i].first - lead : 0;
        const int32_t end = words[i].last + RELEASE;
        if (i > 0 && start <= words[i - 1].last) {
            fail(std::string(clip_name) + ": word " + std::to_string(i) +
                 " is too close to the word before it");
        }
        if (end >= clip.length) fail(std::string(clip_name) + ": last word runs to the clip's end");
        spans.push_back({start, end - start});
    }
    return spans;
}

std::vector<word_span> verse_slots(const sample_clip& verse, int32_t slot_steps) {
    const std::vector<region> phrases = sound_regions(verse, PHRASE_PAUSE);
    std::vector<word_span> slots;
    int32_t silent_from = 0;
    for (std::size_t i = 0; i <= phrases.size(); ++i) {
        const int32_t silent_to = i < phrases.size() ? phrases[i].first : verse.length;
        const int32_t start = (silent_from + STEP_SAMPLES - 1) / STEP_SAMPLES * STEP_SAMPLES;
        const int32_t end = silent_to / STEP_SAMPLES * STEP_SAMPLES;
        if (i < phrases.size() && end - start >= slot_steps * STEP_SAMPLES) {
            slots.push_back({start, end - start});
        }
        if (i < phrases.size()) silent_from = phrases[i].last + 1;
    }
    if (slots.size() != 3) {
        fail("the verse has " + std::to_string(slots.size()) + " silent places of " +
             std::to_string(slot_steps) + " steps, not 3");
    }
    if (slots[0].start != 0) fail("the verse does not begin with a number place");
    return slots;
}

int32_t longest(const std::vector<word_span>& spans) {
    int32_t longest_length = 0;
    for (const word_span& span : spans) longest_length = std::max(longest_length, span.length);
    return longest_length;
}

void print_table(const char* table, const std::vector<word_span>& spans,
                 const char* const* names) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::printf("%s\t%zu\t%d\t%d", table, i, spans[i].start, spans[i].length);
        if (names != nullptr) std::fprintf(stderr, "  %-10s %s %7d %6d\n", table, names[i],
                                           spans[i].start, spans[i].length);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: measure-clips CLIP_DIR SLOT_STEPS > word_spans.tsv\n");
        return 2;
    }
    const std::string directory = argv[1];
    const int32_t slot_steps = std::atoi(argv[2]);

    std::vector<sample_clip> clips;
    begin_clip_decoding();
    for (const char* name : CLIP_NAMES) clips.push_back(decode_file(directory + "/" + name + ".mp3"));
    end_clip_decoding();
    const sample_clip& verse = clips[0];
    const sample_clip& number_words = clips[5];
    const sample_clip& zero_word = clips[6];
    const sample_clip& teen_words = clips[7];

    if (verse.length > PATTERN_SAMPLES) fail("the verse is longer than a pattern");
    const int32_t lead = measure_lead(clips[1]);

    const std::vector<word_span> slots = verse_slots(verse, slot_steps);
    const std::vector<word_span> numbers = word_spans(number_words, "number_words", 18, lead);
    const std::vector<word_span> units(numbers.begin(), numbers.begin() + 9);
    const std::vector<word_span> tens(numbers.begin() + 9, numbers.end());
    const std::vector<word_span> teens = word_spans(teen_words, "teen_words", 9, lead);

    // A word contributes its span's length + 1 samples. A ten word must end
    // before the unit word starts in the place's middle, and the unit word
    // before the place ends; a teen word should fit the whole place.
    const int32_t longest_half_word = std::max(longest(units), longest(tens)) + 1;
    const std::vector<region> zero_sound = sound_regions(zero_word, WORD_PAUSE);
    if (zero_sound.empty()) fail("the zero word is silent");
    for (const word_span& slot : slots) {
        if (slot.length / 2 < longest_half_word || slot.length - slot.length / 2 < longest_half_word) {
            fail("a number place of " + std::to_string(slot.length) +
                 " samples cannot hold two words of " + std::to_string(longest_half_word));
        }
        if (longest(teens) + 1 > slot.length) fail("a teen word is longer than a number place");
        if (zero_sound.back().last >= slot.length) fail("the zero word is longer than a number place");
    }

    std::fprintf(stderr, "measure-clips: lead-in %d samples\n", lead);
    for (int i = 0; i < 8; ++i) std::fprintf(stderr, "  %-12s %7d samples\n", CLIP_NAMES[i], clips[i].length);
    std::printf("# Measured by tools/measure-clips on the decoded clips (lead-in %d samples).\n", lead);
    std::printf("# VERSE_SLOTS in verse; UNIT_WORDS one..nine, TEN_WORDS ten..ninety in\n");
    std::printf("# number_words; TEEN_WORDS eleven..nineteen in teen_words.\n");
    std::printf("table\trow\tstart\tlength\n");
    print_table("VERSE_SLOTS", slots, nullptr);
    print_table("UNIT_WORDS", units, UNIT_NAMES);
    print_table("TEN_WORDS", tens, TEN_NAMES);
    print_table("TEEN_WORDS", teens, TEEN_NAMES);
    for (const word_span& slot : slots) {
        std::fprintf(stderr, "  VERSE_SLOTS %7d %6d (steps %d to %d)\n", slot.start, slot.length,
                     slot.start / STEP_SAMPLES, (slot.start + slot.length) / STEP_SAMPLES);
    }
    return 0;
}
