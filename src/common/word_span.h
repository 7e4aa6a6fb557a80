// A stretch of a recording in decoded samples: where a number word lies in a
// word clip, or a slot in the verse that a word is cut into.
#pragma once
#include <cstdint>

struct word_span {
    int32_t start;
    int32_t length;
};
