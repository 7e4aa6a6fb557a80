// The typed television, its closing pictures and the knob.
#pragma once

void run_intro();
