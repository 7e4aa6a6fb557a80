// The countdown: number words cut into the verse at every pattern boundary.
#pragma once
#include <cstdint>

inline constexpr int32_t SONG_START_COUNT = 99;
inline constexpr float WORD_GAIN = 1.5f;

extern int32_t song_count;

// False once the count has run out: the song is over.
bool advance_song();
// The count back at its start, for a song played again from its beginning.
void rewind_song();
