// The typed television, its closing pictures and the knob.
#pragma once

// Types the television, then plays its closing pictures. The show's keyboard
// poll, which may end the show, runs between pictures.
void run_intro(void (*poll_keyboard)());
