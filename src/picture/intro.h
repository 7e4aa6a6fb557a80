// The typed television, its closing pictures and the knob.
#pragma once
#include <cstdint>

#include "common/click_clock.h"

// The intro ends with the first click burst that takes the click clock past
// this many frames.
inline constexpr int32_t INTRO_END_CLICKS = 727650;
// So the intro's sound, all of it click bursts, is this long: 711 bursts.
inline constexpr int32_t INTRO_FRAMES = (INTRO_END_CLICKS / CLICK_BURST_FRAMES + 1) * CLICK_BURST_FRAMES;

// What the intro needs from the show around it.
struct intro_calls {
    // Sounds one burst of click and advances click_clock by CLICK_BURST_FRAMES.
    void (*play_click_burst)();
    // The show's work between pictures: its keyboard poll, which may end the
    // show, and the redraw after a stop. False when the show goes elsewhere
    // (to an earlier moment): the intro stops there.
    bool (*between_pictures)();
};

// Types the television with a click burst per character, then plays its
// closing pictures until the click clock passes INTRO_END_CLICKS. The work
// between pictures runs after every typed character and every closing
// picture. False when that work stopped it.
bool run_intro(const intro_calls& calls);

// Draws the whole television afresh below the cursor, as it stands: room for
// its 18 lines and the corner saved, the television typed so far, the knob and the
// last picture. Not flushed.
void redraw_television();

// Back to the state before the intro: nothing typed, nothing painted, the
// knob unturned, the overlay empty and the intro quiet.
void rewind_intro();
