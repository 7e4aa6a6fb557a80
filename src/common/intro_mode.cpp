/*
 * Defines the mode that picture and click share, silent at first.
 */
#include "common/intro_mode.h"

int intro_mode = INTRO_MODE_QUIET;
