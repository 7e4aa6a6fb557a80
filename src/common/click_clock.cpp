/*
 * Holds the single definition of the intro's frame count, starting at zero.
 */
#include "common/click_clock.h"

int32_t click_clock = 0;
