// The recorder's command line.
#pragma once
#include <cstdint>
#include <string>

struct record_options {
    std::string directory;
    uint32_t picture_limit = 0;  // 0: the whole song
    bool video = false;
    bool lossless = false;
    bool web = false;
};

// Exits with status 2 and the usage on a bad command line, 0 after --help.
record_options parse_record_options(int argc, char** argv);
