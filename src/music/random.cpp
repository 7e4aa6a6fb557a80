#include "music/random.h"

int32_t lcg_next(int32_t* state) {
    // Unsigned arithmetic: the state wraps modulo 2^32 without overflow.
    const uint32_t next = uint32_t(*state) * 214013u + 2521011u;
    *state = int32_t(next);
    return int32_t((next >> 16) & 0x7FFFu);
}
