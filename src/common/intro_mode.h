// What the intro shows and sounds like at the moment: the picture's background
// and the typing click both follow it.
#pragma once

inline constexpr int INTRO_MODE_NOISE = 0;
inline constexpr int INTRO_MODE_MESSAGE = 1;
inline constexpr int INTRO_MODE_QUIET = 3;

// Set by the intro as it goes; quiet until the first picture.
extern int intro_mode;
