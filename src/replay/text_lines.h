// Text cut at its line feeds, for the line-based formats the recorder reads
// (its recordings, ffprobe's listings).
#pragma once
#include <string_view>
#include <vector>

// Each line without its line feed; a last line without one counts, the
// nothing after a final line feed does not.
inline std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
