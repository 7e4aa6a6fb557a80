// The typed television, its closing pictures and the knob.
#pragma once
#include <cstdint>

#include "music/click.h"

// The intro ends with the first click burst that takes the click clock past
// this many frames.
inline constexpr int32_t INTRO_END_CLICKS = 727650;
// So the intro's sound, all of it click bursts, is this long: 711 bursts.
inline constexpr int32_t INTRO_FRAMES = (INTRO_END_CLICKS / CLICK_BURST_FRAMES + 1) * CLICK_BURST_FRAMES;

// Types the television, then plays its closing pictures. The show's work
// between pictures (its keyboard poll, which may end the show, and the redraw
// after a stop) runs after every typed character and every closing picture.
void run_intro(void (*between_pictures)());

// Draws the whole television afresh below the cursor, as it stands: room for
// its 18 lines and the corner saved, the frame typed so far, the knob and the
// last picture. Not flushed.
void redraw_television();
