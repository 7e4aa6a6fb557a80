#include "replay/asciicast.h"

#include <cstdio>

#include "common/time_grid.h"
#include "replay/text_lines.h"

namespace {

void append_json_string(std::string& out, std::string_view text, bool lf_to_crlf) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (unsigned char c : text) {
        if (c == '\n' && lf_to_crlf) {
            out += "\\r\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// A small reader for the subset of JSON the recordings use.
struct json_reader {
    std::string_view text;
    size_t pos = 0;

    void skip_blanks() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
    }
    // A failed take moves past blanks at most, so a caller can test for a closing bracket first
    // and then for a comma at the same place.
    bool take(char c) {
        skip_blanks();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Expects the opening quote and stops just after the closing one. When it returns false, out
    // may hold the part read so far.
    bool string_value(std::string& out) {
        out.clear();
        if (!take('"')) return false;
        while (pos < text.size()) {
            const char c = text[pos++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos >= text.size()) return false;
            const char e = text[pos++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (pos + 4 > text.size()) return false;
                int code = 0;
                for (int i = 0; i < 4; ++i) {
                    const int v = hex_value(text[pos + size_t(i)]);
                    if (v < 0) return false;
                    code = code * 16 + v;
                }
                pos += 4;
                // The show's stream is ASCII; anything wider is kept as UTF-8.
                if (code < 0x80) {
                    out += char(code);
                } else if (code < 0x800) {
                    // Two bytes carry 5 and 6 bits of the code: 0xe9 gives 0xc0 | 3 and 0x80 |
                    // 0x29, the bytes c3 a9.
                    out += char(0xc0 | (code >> 6));
                    out += char(0x80 | (code & 0x3f));
                } else {
                    out += char(0xe0 | (code >> 12));
                    out += char(0x80 | ((code >> 6) & 0x3f));
                    out += char(0x80 | (code & 0x3f));
                }
                break;
            }
            default: out += e; break;
            }
        }
        return false;
    }
    // A non-negative decimal number, in microseconds.
    bool time_value(int64_t& microseconds) {
        skip_blanks();
        int64_t whole = 0;
        size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') whole = whole * 10 + (text[pos++] - '0');
        // At least one digit must come before the point, so a minus sign or a bare ".5" is refused
        // here.
        if (pos == start) return false;
        int64_t fraction = 0;
        int digits = 0;
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                // Digits after the sixth are dropped without rounding, but still consumed so that
                // the caller finds the comma next.
                if (digits < 6) {
                    fraction = fraction * 10 + (text[pos] - '0');
                    ++digits;
                }
                ++pos;
            }
        }
        // Pads the fraction to microseconds: "1.5" has read 5 with one digit, becomes 500000, and
        // gives 1500000 in all.
        while (digits < 6) {
            fraction *= 10;
            ++digits;
        }
        microseconds = whole * 1000000 + fraction;
        return true;
    }
    // Goes by way of microseconds, so "80" is read as 80000000 and divided back; "80.0" passes
    // too, while "80.5" leaves a remainder and is refused.
    bool integer_value(int& value) {
        int64_t us = 0;
        if (!time_value(us) || us % 1000000 != 0) return false;
        value = int(us / 1000000);
        return true;
    }
    // Skips one value of any kind (header fields this reader does not use).
    bool skip_value() {
        // Nested objects and arrays are skipped by recursion. A bare value such as true, null or
        // -5 simply runs to the next comma or closing bracket, and its spelling is not checked.
        skip_blanks();
        if (pos >= text.size()) return false;
        const char c = text[pos];
        if (c == '"') {
            std::string ignored;
            return string_value(ignored);
        }
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++pos;
            // An empty object or array has to be caught before the loop, which demands a value on
            // every turn.
            if (take(close)) return true;
            for (;;) {
                if (c == '{') {
                    std::string key;
                    if (!string_value(key) || !take(':')) return false;
                }
                if (!skip_value()) return false;
                if (take(close)) return true;
                if (!take(',')) return false;
            }
        }
        while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']') ++pos;
        return true;
    }
};

// Fields may come in any order, and a repeated one overwrites the earlier value. Width and height
// go straight into the recording, so they may be set even when the header is then refused.
bool parse_header(std::string_view line, cast_recording& recording, std::string& error) {
    json_reader r{line};
    if (!r.take('{')) return (error = "the header is not an object", false);
    int version = 0;
    for (;;) {
        std::string key;
        if (!r.string_value(key) || !r.take(':')) return (error = "bad header", false);
        bool ok = true;
        if (key == "version")
            ok = r.integer_value(version);
        else if (key == "width")
            ok = r.integer_value(recording.width);
        else if (key == "height")
            ok = r.integer_value(recording.height);
        else
            ok = r.skip_value();
        if (!ok) return (error = "bad header field " + key, false);
        if (r.take('}')) break;
        if (!r.take(',')) return (error = "bad header", false);
    }
    // A header without a version field ends up here too, since version is then still 0.
    if (version != 2) return (error = "not an asciicast v2 recording", false);
    if (recording.width <= 0 || recording.height <= 0) return (error = "no terminal size in the header", false);
    return true;
}

}  // namespace

// Line feeds in the title are escaped as plain \n, which keeps the header on a single line.
std::string cast_header_line(int width, int height, std::string_view title) {
    std::string line = "{\"version\": 2, \"width\": " + std::to_string(width) +
                       ", \"height\": " + std::to_string(height) + ", \"title\": ";
    append_json_string(line, title, false);
    return line + "}\n";
}

std::string cast_time(uint64_t frames) {
    // Adding half the divisor makes the integer division round to the nearest. At a rate of 48000,
    // frame 1 would give (1000000 + 24000) / 48000 = 21 microseconds, which frames_at turns back
    // into frame 1.
    const uint64_t microseconds = (frames * 1000000 + SAMPLE_RATE / 2) / SAMPLE_RATE;
    char text[32];
    // The fraction keeps its leading zeros: 1000021 microseconds must print as 1.000021, not 1.21.
    std::snprintf(text, sizeof text, "%llu.%06llu", (unsigned long long)(microseconds / 1000000),
                  (unsigned long long)(microseconds % 1000000));
    return text;
}

namespace {

// [time, "code", data]: output carries CR LF as a terminal would show it.
std::string cast_event_line(uint64_t frames, const char* code, std::string_view data, bool lf_to_crlf) {
    std::string line = "[";
    line += cast_time(frames);
    line += ", \"";
    // The code is put in unescaped, so it must hold no quote, backslash or control character.
    line += code;
    line += "\", ";
    append_json_string(line, data, lf_to_crlf);
    return line + "]\n";
}

}  // namespace

std::string cast_output_line(uint64_t frames, std::string_view bytes) {
    return cast_event_line(frames, "o", bytes, true);
}

std::string cast_marker_line(uint64_t frames, std::string_view label) {
    return cast_event_line(frames, "m", label, false);
}

// The 500000 is half of the divisor, for rounding to the nearest frame. The time must not be
// negative, as it is converted to unsigned first; time_value yields none from a well-formed number
// in range.
uint64_t frames_at(int64_t microseconds) {
    return (uint64_t(microseconds) * SAMPLE_RATE + 500000) / 1000000;
}

// The recording is emptied first. After a failure it may still hold the events read before the bad
// line, so use it only when this returns true.
bool parse_cast(std::string_view text, cast_recording& recording, std::string& error) {
    recording = {};
    int line_number = 0;
    for (const std::string_view line : text_lines(text)) {
        // Blank lines are counted before they are skipped, so the number in an error message is
        // the line's place in the text.
        ++line_number;
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        if (line_number == 1) {
            if (!parse_header(line, recording, error)) return false;
            continue;
        }
        json_reader r{line};
        cast_event event;
        // The fields are read strictly in this order, and the first mismatch stops the chain.
        // Nothing after the closing bracket is looked at.
        if (!r.take('[') || !r.time_value(event.microseconds) || !r.take(',') || !r.string_value(event.code) ||
            !r.take(',') || !r.string_value(event.data) || !r.take(']')) {
            error = "bad event on line " + std::to_string(line_number);
            return false;
        }
        recording.events.push_back(std::move(event));
    }
    if (line_number == 0) return (error = "empty recording", false);
    return true;
}
