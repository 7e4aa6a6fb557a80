// The music's own pseudo-random generator; one state per kind of decision.
#pragma once
#include <cstdint>

int32_t lcg_next(int32_t* state);
