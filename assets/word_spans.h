// Where the numbers go in the verse and where each number word lies in the
// word clips, in decoded samples (lead-in included). Generated from
// word_spans.tsv by the build.
#pragma once
#include "common/word_span.h"

extern const word_span VERSE_SLOTS[3];
extern const word_span UNIT_WORDS[9];   // one .. nine
extern const word_span TEN_WORDS[9];    // ten, twenty .. ninety
extern const word_span TEEN_WORDS[9];   // eleven .. nineteen
