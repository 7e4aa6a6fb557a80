// The recorder's command line.
#pragma once
#include <cstdint>
#include <string>

#include "schedule/air_schedule.h"

struct record_options {
    std::string directory;
    uint32_t picture_limit = 0;  // 0: the whole song
    bool video = false;
    bool lossless = false;
    bool web = false;
    bool live = false;          // the page airs the show on the channel's schedule
    int64_t epoch_seconds = DEFAULT_EPOCH_SECONDS;  // when the first airing started, Unix time
};

// Exits with status 2 and the usage on a bad command line, 0 after --help and --version.
record_options parse_record_options(int argc, char** argv);
