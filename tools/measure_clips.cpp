// Measures, on clips decoded by the program's own decoder, where each number
// word lies in the word clips and which stretches of the verse are left
// silent for the numbers, and prints them as the word-span table.
//
// usage: measure-clips CLIP_DIR SLOT_STEPS LEAD_IN > word_spans.tsv
//        measure-clips --lead-in PROBE.mp3
//
// A number place is a silent stretch of the verse, on step boundaries, at
// least SLOT_STEPS steps long. A word's span starts a few milliseconds before
// its sound: copied to a step, its first consonant begins on the step and its
// vowel follows about where a drum hit on that step is heard, one decoding
// lead-in later. The second form measures that lead-in on a probe, an
// encoded single click at its first input sample.
#include <algorithm>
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
// Kept before a word's first sound, so its onset is not clipped.
constexpr int32_t PRE_ROLL = SAMPLE_RATE * 3 / 1000;
// A vowel: energy between 500 Hz and 3 kHz within 10 dB of the word's most.
constexpr float VOWEL_LEVEL = 0.1f;
constexpr int32_t ENVELOPE_WINDOW = SAMPLE_RATE / 100;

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

// Samples between an input sample and where it is heard: where the probe's
// click comes out loudest.
int32_t measure_lead(const sample_clip& probe) {
    int32_t loudest = 0;
    for (int32_t i = 0; i < probe.length; ++i) {
        if (std::fabs(probe.samples[i]) > std::fabs(probe.samples[loudest])) loudest = i;
    }
    if (probe.samples[loudest] == 0.0f) fail("the probe is silent");
    return loudest;
}

// A second-order section of the audio EQ cookbook, run over a signal.
struct biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double run(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

biquad pass_filter(bool high, double frequency) {
    const double w = 2.0 * M_PI * frequency / SAMPLE_RATE, alpha = std::sin(w) / (2.0 * M_SQRT1_2);
    const double c = std::cos(w), a0 = 1.0 + alpha;
    const double edge = high ? (1.0 + c) / 2.0 : (1.0 - c) / 2.0;
    return {edge / a0, (high ? -2.0 : 2.0) * edge / a0, edge / a0, -2.0 * c / a0, (1.0 - alpha) / a0};
}

// Mean square of the band 500 Hz to 3 kHz over ENVELOPE_WINDOW samples,
// for each sample of the region.
std::vector<double> vowel_band_envelope(const sample_clip& clip, region word) {
    biquad high = pass_filter(true, 500.0), low = pass_filter(false, 3000.0);
    std::vector<double> squares;
    for (int32_t i = word.first; i <= word.last; ++i) {
        const double y = low.run(high.run(clip.samples[i]));
        squares.push_back(y * y);
    }
    std::vector<double> envelope(squares.size(), 0.0);
    double sum = 0.0;
    for (std::size_t i = 0; i < squares.size(); ++i) {
        sum += squares[i];
        if (i >= std::size_t(ENVELOPE_WINDOW)) sum -= squares[i - ENVELOPE_WINDOW];
        envelope[i] = sum / ENVELOPE_WINDOW;
    }
    return envelope;
}

// Samples from a word's first sound to the start of its first vowel.
int32_t vowel_offset(const sample_clip& clip, region word) {
    const std::vector<double> envelope = vowel_band_envelope(clip, word);
    double most = 0.0;
    for (double value : envelope) most = std::max(most, value);
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        // The window's middle is where the energy was.
        if (envelope[i] >= VOWEL_LEVEL * most) return std::max(int32_t(i) - ENVELOPE_WINDOW / 2, 0);
    }
    return 0;
}

// Level in dB of the loudest stretch before and after the quietest point
// between a two-word phrase's two vowels.
double second_word_balance(const sample_clip& clip, region phrase) {
    const std::vector<double> envelope = vowel_band_envelope(clip, phrase);
    const std::size_t size = envelope.size();
    std::size_t dip = size * 3 / 10;
    for (std::size_t i = size * 3 / 10; i < size * 7 / 10; ++i) {
        if (envelope[i] < envelope[dip]) dip = i;
    }
    double first = 0.0, second = 0.0;
    for (std::size_t i = 0; i < size; ++i) (i < dip ? first : second) = std::max(i < dip ? first : second, envelope[i]);
    return 10.0 * std::log10(second / first);
}

// Each word's span starts PRE_ROLL before its sound. A word whose span may
// be up to early_room[i] samples long (0: not at all) starts earlier where
// its vowel would otherwise come before the beat: as far as one lead-in before
// the vowel, so the vowel is heard with a drum hit on the step, and a weak
// first consonant below the sound threshold is kept. Unit words never do:
// after a ten word in the place's middle, that would leave a pause.
std::vector<word_span> word_spans(const sample_clip& clip, const char* clip_name, int count,
                                  const char* const* names, int32_t lead,
                                  const std::vector<int32_t>& early_room) {
    const std::vector<region> words = sound_regions(clip, WORD_PAUSE);
    if (int(words.size()) != count) {
        fail(std::string(clip_name) + " holds " + std::to_string(words.size()) + " words, not " +
             std::to_string(count));
    }
    std::vector<word_span> spans;
    for (int i = 0; i < count; ++i) {
        const int32_t end = words[i].last + RELEASE;
        const int32_t vowel_at = words[i].first + vowel_offset(clip, words[i]);
        int32_t start = std::max(words[i].first - PRE_ROLL, 0);
        if (early_room[std::size_t(i)] > 0) {
            start = std::min(start, std::max({vowel_at - lead, end - early_room[std::size_t(i)], 0}));
        }
        // Copied to a step, the vowel is heard this long after a drum hit
        // on that step.
        const int32_t vowel = vowel_at - start - lead;
        std::fprintf(stderr, "  %-10s %7d %6d  sounds %4.0f ms, vowel %+4.0f ms from the beat\n",
                     names[i], start, end - start, 1000.0 * (words[i].last - words[i].first) / SAMPLE_RATE,
                     1000.0 * vowel / SAMPLE_RATE);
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

void print_table(const char* table, const std::vector<word_span>& spans) {
    for (std::size_t i = 0; i < spans.size(); ++i) {
        std::printf("%s\t%zu\t%d\t%d\n", table, i, spans[i].start, spans[i].length);
    }
}

sample_clip decode_one(const std::string& path) {
    begin_clip_decoding();
    sample_clip clip = decode_file(path);
    end_clip_decoding();
    return clip;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--lead-in") {
        std::printf("%d\n", measure_lead(decode_one(argv[2])));
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: measure-clips CLIP_DIR SLOT_STEPS LEAD_IN > word_spans.tsv\n"
                             "       measure-clips --lead-in PROBE.mp3\n");
        return 2;
    }
    const std::string directory = argv[1];
    const int32_t slot_steps = std::atoi(argv[2]);
    const int32_t lead = std::atoi(argv[3]);

    std::vector<sample_clip> clips;
    begin_clip_decoding();
    for (const char* name : CLIP_NAMES) clips.push_back(decode_file(directory + "/" + name + ".mp3"));
    end_clip_decoding();
    const sample_clip& verse = clips[0];
    const sample_clip& number_words = clips[5];
    const sample_clip& zero_word = clips[6];
    const sample_clip& teen_words = clips[7];

    if (verse.length > PATTERN_SAMPLES) fail("the verse is longer than a pattern");

    std::fprintf(stderr, "measure-clips: word, span start and length, sound, vowel against a drum hit on its step\n");
    const std::vector<word_span> slots = verse_slots(verse, slot_steps);
    const char* number_names[18];
    std::copy(UNIT_NAMES, UNIT_NAMES + 9, number_names);
    std::copy(TEN_NAMES, TEN_NAMES + 9, number_names + 9);
    // A copied word brings its span's length + 1 samples: a ten word must
    // end before the middle of the shortest place, a teen word within it.
    int32_t shortest_place = slots[0].length;
    for (const word_span& slot : slots) shortest_place = std::min(shortest_place, slot.length);
    std::vector<int32_t> number_room(18, 0);
    std::fill(number_room.begin() + 9, number_room.end(), shortest_place / 2 - 1);
    const std::vector<word_span> numbers =
        word_spans(number_words, "number_words", 18, number_names, lead, number_room);
    const std::vector<word_span> units(numbers.begin(), numbers.begin() + 9);
    const std::vector<word_span> tens(numbers.begin() + 9, numbers.end());
    const std::vector<word_span> teens = word_spans(teen_words, "teen_words", 9, TEEN_NAMES, lead,
                                                    std::vector<int32_t>(9, shortest_place - 1));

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

    // Silence between a ten word and the unit word after it in the place's
    // middle, at its longest.
    int32_t widest_gap = 0;
    for (const word_span& ten : tens) {
        const int32_t ten_end = ten.length - RELEASE + 1;
        widest_gap = std::max(widest_gap, slots[0].length / 2 + PRE_ROLL - ten_end);
    }
    std::fprintf(stderr, "measure-clips: lead-in %d samples; widest gap in a composite number %.0f ms; "
                 "'more' against 'no' %+.1f dB\n", lead, 1000.0 * widest_gap / SAMPLE_RATE,
                 second_word_balance(zero_word, {zero_sound.front().first, zero_sound.back().last}));
    for (int i = 0; i < 8; ++i) std::fprintf(stderr, "  %-12s %7d samples\n", CLIP_NAMES[i], clips[i].length);
    std::printf("# Measured by tools/measure-clips on the decoded clips (lead-in %d samples).\n", lead);
    std::printf("# VERSE_SLOTS in verse; UNIT_WORDS one..nine, TEN_WORDS ten..ninety in\n");
    std::printf("# number_words; TEEN_WORDS eleven..nineteen in teen_words.\n");
    std::printf("table\trow\tstart\tlength\n");
    print_table("VERSE_SLOTS", slots);
    print_table("UNIT_WORDS", units);
    print_table("TEN_WORDS", tens);
    print_table("TEEN_WORDS", teens);
    for (const word_span& slot : slots) {
        std::fprintf(stderr, "  VERSE_SLOTS %7d %6d (steps %d to %d)\n", slot.start, slot.length,
                     slot.start / STEP_SAMPLES, (slot.start + slot.length) / STEP_SAMPLES);
    }
    return 0;
}
