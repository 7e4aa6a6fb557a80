// The page's own files, src/page/player/*, embedded in the program by the
// build (src/page/page_files.cmake).
#pragma once
#include <cstddef>
#include <string_view>

struct web_page_source {
    const char* name;
    const unsigned char* bytes;
    size_t byte_count;
};

extern const web_page_source web_page_sources[];
extern const size_t web_page_source_count;

// The embedded file of that name; empty when there is none.
std::string_view web_page_source_text(std::string_view name);
