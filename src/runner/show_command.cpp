/*
 * Turns the arguments into a show_command, or into one line saying why they cannot be played.
 * Times are read by small readers that move the text pointer on only when they succeed, then
 * joined into a frame and checked against the show's length. Options are gathered in one pass, and
 * those that exclude each other are compared only after it, so their order does not matter.
 */
#include "runner/show_command.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char AT_OPTION[] = "--at";
constexpr char ON_AIR_OPTION[] = "--on-air";
constexpr char EPOCH_OPTION[] = "--epoch";
constexpr char FILE_MODE_ARGUMENT[] = "-d";
// More digits than this after the point say nothing about a frame.
constexpr int MAX_FRACTION_DIGITS = 9;
constexpr int SECONDS_PER_MINUTE = 60;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one or more digits into *value; false on none, or on a number past
// any show.
bool read_number(const char** text, uint64_t* value) {
    const char* p = *text;
    if (!is_digit(*p)) return false;
    uint64_t n = 0;
    for (; is_digit(*p); ++p) {
        n = n * 10 + uint64_t(*p - '0');
        // Checked at each digit, so n stays small enough that the next step cannot overflow. The
        // number is in seconds or minutes but the limit in frames, so this is only a coarse bound;
        // parse_show_time makes the exact one.
        if (n > SHOW_FRAMES) return false;
    }
    *value = n;
    *text = p;
    return true;
}

// ".25" after the seconds, as frames of the rate, rounded down.
bool read_fraction_frames(const char** text, uint64_t* frames) {
    *frames = 0;
    const char* p = *text;
    if (*p != '.') return true;
    ++p;
    if (!is_digit(*p)) return false;
    uint64_t numerator = 0;
    uint64_t denominator = 1;
    // Digits past the ninth are read but not counted, which keeps both numbers within 64 bits.
    // ".25" gives 25 over 100, a quarter of SAMPLE_RATE; a point without digits is refused.
    for (int digits = 0; is_digit(*p); ++p, ++digits) {
        if (digits < MAX_FRACTION_DIGITS) {
            numerator = numerator * 10 + uint64_t(*p - '0');
            denominator *= 10;
        }
    }
    *frames = numerator * uint64_t(SAMPLE_RATE) / denominator;
    *text = p;
    return true;
}

}  // namespace

bool parse_show_time(const char* text, uint32_t* frame) {
    const char* p = text;
    uint64_t first = 0;
    if (!read_number(&p, &first)) return false;
    uint64_t seconds = first;
    if (*p == ':') {
        ++p;
        // Exactly two digits of seconds, as a clock shows them.
        if (!is_digit(p[0]) || !is_digit(p[1]) || is_digit(p[2])) return false;
        const uint64_t within_minute = uint64_t(p[0] - '0') * 10 + uint64_t(p[1] - '0');
        if (within_minute >= SECONDS_PER_MINUTE) return false;
        p += 2;
        // "2:05" gives 2 * 60 + 5 = 125 seconds; the minutes may go past 59.
        seconds = first * SECONDS_PER_MINUTE + within_minute;
    }
    uint64_t fraction = 0;
    // Text left over, as in "90s", refuses the whole time, and *frame is written only once every
    // check has passed.
    if (!read_fraction_frames(&p, &fraction) || *p != 0) return false;
    const uint64_t frames = seconds * uint64_t(SAMPLE_RATE) + fraction;
    if (frames >= SHOW_FRAMES) return false;
    *frame = uint32_t(frames);
    return true;
}

void format_show_time(uint32_t frame, char* text, size_t capacity) {
    // Rounded once, before the split, so 59.999 seconds show as 0:59.99 and never as 0:60.00.
    const uint64_t hundredths = uint64_t(frame) * 100 / uint64_t(SAMPLE_RATE);
    const uint64_t seconds = hundredths / 100;
    std::snprintf(text, capacity, "%llu:%02llu.%02llu", (unsigned long long)(seconds / SECONDS_PER_MINUTE),
                  (unsigned long long)(seconds % SECONDS_PER_MINUTE), (unsigned long long)(hundredths % 100));
}

bool parse_show_command(int argc, char** argv, show_command* command, char* error_text, size_t capacity) {
    *command = show_command{};
    bool output_decided = false;
    bool epoch_given = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, AT_OPTION) == 0) {
            char end[16];
            format_show_time(SHOW_FRAMES, end, sizeof end);
            if (i + 1 >= argc) {
                std::snprintf(error_text, capacity, "beertv: --at needs a time, SECONDS or M:SS, before %s", end);
                return false;
            }
            // The next argument is the time whatever it looks like: "--at --on-air" fails here as
            // a bad time.
            const char* value = argv[++i];
            if (!parse_show_time(value, &command->start_frame)) {
                std::snprintf(error_text, capacity,
                              "beertv: --at %s: not a time in the show (SECONDS or M:SS, from 0 to before %s)", value,
                              end);
                return false;
            }
            // Tells "--at 0" from no --at, since start_frame is 0 in both.
            command->start_given = true;
        } else if (std::strcmp(argument, ON_AIR_OPTION) == 0) {
            command->on_air = true;
        } else if (std::strcmp(argument, EPOCH_OPTION) == 0) {
            if (i + 1 >= argc || !parse_epoch_seconds(argv[i + 1], command->epoch_seconds)) {
                std::snprintf(error_text, capacity, "beertv: %s", EPOCH_NEEDS);
                return false;
            }
            ++i;
            epoch_given = true;
        } else if (!output_decided) {
            // Set by the first other argument even when it is not "-d", so "x -d" does not choose
            // file mode.
            output_decided = true;
            command->file_mode = std::strcmp(argument, FILE_MODE_ARGUMENT) == 0;
        }
    }
    if (command->on_air && command->file_mode) {
        std::snprintf(error_text, capacity, "beertv: --on-air plays live; it cannot write rada.wav (-d)");
        return false;
    }
    if (command->on_air && command->start_given) {
        std::snprintf(error_text, capacity, "beertv: --on-air starts where the air is; it takes no --at");
        return false;
    }
    // epoch_seconds has a default, so its value alone cannot show that --epoch was given.
    if (epoch_given && !command->on_air) {
        std::snprintf(error_text, capacity, "beertv: --epoch is for --on-air");
        return false;
    }
    return true;
}
