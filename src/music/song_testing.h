// One step of the countdown, for its tests: the number word cut into one slot
// of the verse.
#pragma once
#include <cstdint>

#include "music/song.h"

// Clears the verse's slot and cuts the words of the number into it.
void fill_slot(int slot, int32_t number);
